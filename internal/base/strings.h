// Small string helpers the standard library lacks.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorn::base {

// Blanks, tabs, CR, LF, VT and FF.
std::string_view TrimSpace(std::string_view s);
std::string_view Trim(std::string_view s, std::string_view cutset);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// At most n pieces (n <= 0: no limit), the last one holding the rest.
std::vector<std::string> SplitN(std::string_view s, std::string_view sep, int n);
// Pieces separated by runs of white space, none empty.
std::vector<std::string> Fields(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);
// Every byte but the unreserved characters of a URL (ASCII letters and digits, "-._~") as %XX,
// upper-case hex.
std::string PercentEncode(std::string_view s);
// Decimal integer with an optional sign; null on anything else (blanks included) or overflow.
std::optional<long long> ParseInt(std::string_view s);
// 16 random bytes marked as a version-4 UUID (version bits 0100, variant bits 10), written
// 8-4-4-4-12 in upper-case hex digits.
std::string FormatUUIDv4(std::array<unsigned char, 16> random);

}  // namespace halvorn::base
