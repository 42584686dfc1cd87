#include "base/base64_kernels.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace halvorn::base::detail {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 12 bits' two characters, so that three bytes take two lookups instead of four.
constexpr std::array<std::array<char, 2>, 4096> pairTable() {
  std::array<std::array<char, 2>, 4096> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = {alphabet[i >> 6], alphabet[i & 63]};
  return t;
}
constexpr auto pairs = pairTable();

void encodeScalar(const unsigned char* in, size_t n, char* to) {
  size_t i = 0;
  for (; i + 3 <= n; i += 3, to += 4) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(to, pairs[v >> 12].data(), 2);
    std::memcpy(to + 2, pairs[v & 4095].data(), 2);
  }
  if (size_t left = n - i; left > 0) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (left == 2) v |= uint32_t{in[i + 1]} << 8;
    to[0] = alphabet[v >> 18];
    to[1] = alphabet[(v >> 12) & 63];
    to[2] = left == 2 ? alphabet[(v >> 6) & 63] : '=';
    to[3] = '=';
  }
}

#if defined(__x86_64__)
// Both vector kernels take 12 bytes per 128-bit lane: a shuffle puts each 3-byte group's bytes
// as (b1, b0, b2, b1) in a 32-bit word, two multiplies move its four 6-bit fields into bytes,
// and a 16-entry shuffle table adds each field its alphabet range's offset (A-Z, a-z, 0-9, +, /).

__attribute__((target("ssse3"))) __m128i encode12(__m128i in) {
  const __m128i groups = _mm_shuffle_epi8(in, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7,
                                                             10, 9, 11, 10));
  const __m128i hi = _mm_mulhi_epu16(_mm_and_si128(groups, _mm_set1_epi32(0x0fc0fc00)),
                                     _mm_set1_epi32(0x04000040));
  const __m128i lo = _mm_mullo_epi16(_mm_and_si128(groups, _mm_set1_epi32(0x003f03f0)),
                                     _mm_set1_epi32(0x01000010));
  const __m128i fields = _mm_or_si128(hi, lo);
  // 0 for a-z, 1..12 for 0-9 + /, and 13 for A-Z: the offset table's index.
  __m128i range = _mm_subs_epu8(fields, _mm_set1_epi8(51));
  range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), fields),
                                            _mm_set1_epi8(13)));
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm_add_epi8(_mm_shuffle_epi8(offsets, range), fields);
}

// Each takes whole 12- or 24-byte blocks while a full vector load stays inside the input, and
// returns how many bytes it took.
__attribute__((target("ssse3"))) size_t encodeSsse3(const unsigned char* in, size_t n, char* out) {
  size_t i = 0;
  for (; i + 16 <= n; i += 12, out += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), encode12(v));
  }
  return i;
}

// Not on Windows: its compiler does not align the stack for 32-byte spills.
#if !defined(_WIN32)
__attribute__((target("avx2"))) size_t encodeAvx2(const unsigned char* in, size_t n, char* out) {
  const __m256i shuffle = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0,
                                           2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0, 'a' - 26, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63,
      'A', 0, 0);
  size_t i = 0;
  for (; i + 28 <= n; i += 24, out += 32) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12)), 1);
    const __m256i groups = _mm256_shuffle_epi8(v, shuffle);
    const __m256i hi = _mm256_mulhi_epu16(_mm256_and_si256(groups, _mm256_set1_epi32(0x0fc0fc00)),
                                          _mm256_set1_epi32(0x04000040));
    const __m256i lo = _mm256_mullo_epi16(_mm256_and_si256(groups, _mm256_set1_epi32(0x003f03f0)),
                                          _mm256_set1_epi32(0x01000010));
    const __m256i fields = _mm256_or_si256(hi, lo);
    __m256i range = _mm256_subs_epu8(fields, _mm256_set1_epi8(51));
    range = _mm256_or_si256(
        range, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), fields),
                                _mm256_set1_epi8(13)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), fields));
  }
  return i;
}
#endif
#endif

}  // namespace

bool Runs(Base64Kernel k) {
  switch (k) {
    case Base64Kernel::scalar:
      return true;
#if defined(__x86_64__)
    case Base64Kernel::ssse3:
      return __builtin_cpu_supports("ssse3");
#if !defined(_WIN32)
    case Base64Kernel::avx2:
      return __builtin_cpu_supports("avx2");
#endif
#endif
    default:
      return false;
  }
}

Base64Kernel FastestBase64Kernel() {
  static const Base64Kernel fastest = Runs(Base64Kernel::avx2)    ? Base64Kernel::avx2
                                      : Runs(Base64Kernel::ssse3) ? Base64Kernel::ssse3
                                                                  : Base64Kernel::scalar;
  return fastest;
}

void EncodeBase64(Base64Kernel k, const unsigned char* in, size_t n, char* out) {
  size_t done = 0;
#if defined(__x86_64__)
  if (k == Base64Kernel::ssse3) done = encodeSsse3(in, n, out);
#if !defined(_WIN32)
  if (k == Base64Kernel::avx2) done = encodeAvx2(in, n, out);
#endif
#endif
  encodeScalar(in + done, n - done, out + done / 3 * 4);
}

}  // namespace halvorn::base::detail
