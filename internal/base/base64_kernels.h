// The Base64 encoders behind AppendBase64, one per instruction set, apart so that tests can run
// each against the scalar one. Private to base.
#pragma once

#include <cstddef>

namespace halvorn::base::detail {

enum class Base64Kernel { scalar, ssse3, avx2 };

// The fastest kernel this CPU runs.
Base64Kernel FastestBase64Kernel();
// Whether this CPU (and this build) runs `k`.
bool Runs(Base64Kernel k);
// Writes the padded encoding of in[0, n) to out, which holds (n + 2) / 3 * 4 characters, with `k`
// (one that Runs).
void EncodeBase64(Base64Kernel k, const unsigned char* in, size_t n, char* out);

}  // namespace halvorn::base::detail
