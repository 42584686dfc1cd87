// Generated output streams for the emulator benchmark, the same bytes on every run.
#pragma once

#include <cstddef>
#include <string>

namespace halvorn::termbench {

// Lines of printable ASCII words.
std::string PlainCorpus(std::size_t bytes);
// Listing-like lines coloured with 16, 256 and direct colours and a few flags.
std::string SgrCorpus(std::size_t bytes);
// CJK and Hangul text, letters with combining marks, and emoji.
std::string WideCorpus(std::size_t bytes);

}  // namespace halvorn::termbench
