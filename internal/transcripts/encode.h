// The encodings' platform facts, so that their Windows rules are tested on any machine.
#pragma once

#include <string>
#include <string_view>

namespace halvorn::transcripts {

struct OmpFacts {
  std::string Home;      // the user's home
  std::string Temp;      // the system's temporary folder
  bool Windows = false;  // Windows paths: "\" separators, letter case ignored
};

// This machine's facts.
OmpFacts ompFacts();
std::string OmpDirFor(std::string_view folder, const OmpFacts& facts);

// True for a UUID in any letter case, the form every agent's own session id takes; an id of
// another form never reaches a path.
bool IsStandardID(std::string_view id);
// "session_" followed by a UUID.
bool IsKimiID(std::string_view id);

}  // namespace halvorn::transcripts
