// The two rule sets behind Mapper, and what the text functions share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vpath/vpath.h"

namespace halvorn::vpath {

base::Result<std::string> winToVirtual(const Mapper& m, std::string_view real);
base::Result<std::string> winToReal(const Mapper& m, std::string_view virt);
std::string winMSYSHome(const Mapper& m);

base::Result<std::string> linuxToVirtual(const Mapper& m, std::string_view real);
base::Result<std::string> linuxToReal(const Mapper& m, std::string_view virt);
std::string linuxClean(std::string_view path);

// The rest of `path` after `folder` when the path lies in it (or is it): what follows a
// separator after the folder, or directly after a folder that ends in one.
std::optional<std::string_view> afterFolder(std::string_view path, std::string_view folder,
                                            char sep, bool foldCase);

// The real base joined with a virtual rest: rest's separators made `sep`, its outer ones
// removed; inner "." and ".." are kept.
std::string joinRest(std::string_view base, std::string_view rest, char sep);

std::string replaceChar(std::string_view s, char from, char to);

}  // namespace halvorn::vpath
