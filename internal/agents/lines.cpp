#include "agents/lines.h"

#include "base/strings.h"

namespace halvorn::agents {
namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isParam(char c) { return (c >= '0' && c <= '9') || c == ';' || c == '?'; }

}  // namespace

std::string cleanLine(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < line.size() && isParam(line[j])) ++j;
      if (j < line.size() && isLetter(line[j])) {
        i = j + 1;
        continue;
      }
    }
    out += line[i++];
  }
  return std::string(base::TrimSpace(out));
}

void LineSplitter::emit(std::string_view line) {
  std::string clean = cleanLine(line);
  if (!clean.empty()) emit_(std::move(clean));
}

void LineSplitter::Feed(std::string_view bytes) {
  if (overflowed_) return;
  while (!bytes.empty()) {
    auto end = bytes.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      if (pending_.size() + bytes.size() > kMaxInstallerLine) {
        overflowed_ = true;
        pending_.clear();
        return;
      }
      pending_.append(bytes);
      return;
    }
    if (pending_.size() + end > kMaxInstallerLine) {
      overflowed_ = true;
      pending_.clear();
      return;
    }
    if (pending_.empty()) {
      emit(bytes.substr(0, end));
    } else {
      pending_.append(bytes.substr(0, end));
      emit(pending_);
      pending_.clear();
    }
    bytes.remove_prefix(end + 1);
  }
}

void LineSplitter::Finish() {
  if (!overflowed_ && !pending_.empty()) emit(pending_);
  pending_.clear();
}

}  // namespace halvorn::agents
