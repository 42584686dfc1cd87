// Standard input as the shim needs it: raw bytes, never a translated line end. Output goes
// through base::WriteStdout, which writes the bytes as they are.
#pragma once

#include <span>

#include "base/error.h"

namespace halvorn::delegation {

// Puts standard input in binary mode where the platform has a text mode.
void rawStdio();
// Some bytes of standard input; 0 at its end.
base::Result<size_t> readStdin(std::span<char> buf);

}  // namespace halvorn::delegation
