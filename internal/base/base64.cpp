#include "base/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/base64_kernels.h"

namespace halvorn::base {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> decodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto table = decodeTable();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  AppendBase64(out, bytes);
  return out;
}

void AppendBase64(std::string& out, std::string_view bytes) {
  const size_t start = out.size();
  const size_t size = start + (bytes.size() + 2) / 3 * 4;
  // Written in place: the encoding of a 24 MiB transcript would otherwise be zeroed first.
  out.resize_and_overwrite(size, [&](char* buf, size_t) {
    detail::EncodeBase64(detail::FastestBase64Kernel(),
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         buf + start);
    return size;
  });
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // Line breaks are dropped; most texts have none and are read in place.
  std::string clean;
  if (!text.empty() && (std::memchr(text.data(), '\n', text.size()) ||
                        std::memchr(text.data(), '\r', text.size()))) {
    clean.resize_and_overwrite(text.size(), [&](char* buf, size_t) {
      char* o = buf;
      for (char c : text) {
        if (c != '\r' && c != '\n') *o++ = c;
      }
      return static_cast<size_t>(o - buf);
    });
    text = clean;
  }
  const size_t n = text.size();
  if (n % 4 != 0) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t pad = n == 0 || in[n - 1] != '=' ? 0 : in[n - 2] == '=' ? 2 : 1;
  const size_t whole = pad ? n - 4 : n;  // the groups without padding
  const size_t size = n / 4 * 3 - pad;
  bool ok = true;
  std::string out;
  out.resize_and_overwrite(size, [&](char* buf, size_t) {
    char* o = buf;
    for (size_t i = 0; i < whole; i += 4) {
      const int a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
      if ((a | b | c | d) < 0) {
        ok = false;
        return size_t{0};
      }
      const uint32_t v = static_cast<uint32_t>(a << 18 | b << 12 | c << 6 | d);
      *o++ = static_cast<char>(v >> 16);
      *o++ = static_cast<char>((v >> 8) & 0xFF);
      *o++ = static_cast<char>(v & 0xFF);
    }
    if (pad) {
      const int a = table[in[whole]], b = table[in[whole + 1]];
      const int c = pad == 1 ? table[in[whole + 2]] : 0;
      const uint32_t v = static_cast<uint32_t>(a << 18 | b << 12 | c << 6);
      // Bits below the last full byte must be zero, as a strict decoder demands.
      if ((a | b | c) < 0 || (v & (pad == 1 ? 0xFFu : 0xFFFFu)) != 0) {
        ok = false;
        return size_t{0};
      }
      *o++ = static_cast<char>(v >> 16);
      if (pad == 1) *o++ = static_cast<char>((v >> 8) & 0xFF);
    }
    return size;
  });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace halvorn::base
