// Standard input and output as the shim needs them: raw bytes, never a translated line end.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"

namespace halvorn::delegation {

// Puts both streams in binary mode where the platform has a text mode.
void rawStdio();
// Some bytes of standard input; 0 at its end.
base::Result<size_t> readStdin(std::span<char> buf);
// All of `data`, or false.
bool writeStdout(std::string_view data);

}  // namespace halvorn::delegation
