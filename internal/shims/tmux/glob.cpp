#include "shims/tmux/glob.h"

#include <optional>

#include "base/utf8.h"

namespace halvorn::shims {
namespace {

// Splits off the stars at the front and the chunk up to the next star outside a class.
struct ChunkScan {
  bool star = false;
  std::string_view chunk, rest;
};

ChunkScan scanChunk(std::string_view p) {
  ChunkScan out;
  while (!p.empty() && p[0] == '*') {
    p.remove_prefix(1);
    out.star = true;
  }
  bool inClass = false;
  size_t i = 0;
  for (; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 < p.size()) ++i;
    } else if (c == '[') {
      inClass = true;
    } else if (c == ']') {
      inClass = false;
    } else if (c == '*' && !inClass) {
      break;
    }
  }
  out.chunk = p.substr(0, i);
  out.rest = p.substr(i);
  return out;
}

// One class character, "\" quoting; null when malformed (also when the class ends after it).
std::optional<char32_t> classChar(std::string_view& chunk) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return std::nullopt;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return std::nullopt;
  }
  base::Rune r = base::DecodeRune(chunk);
  if (r.value == base::kReplacementChar && r.size == 1) return std::nullopt;
  chunk.remove_prefix(static_cast<size_t>(r.size));
  if (chunk.empty()) return std::nullopt;
  return r.value;
}

enum class ChunkResult { matched, failed, malformed };

// Matches the chunk at the start of `s`, leaving the unmatched rest in `s`. After a mismatch
// the chunk is still read to the end so that a malformed one is always noticed.
ChunkResult matchChunk(std::string_view chunk, std::string_view& s) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    char c = chunk[0];
    if (c == '[') {
      char32_t r = 0;
      if (!failed) {
        base::Rune got = base::DecodeRune(s);
        r = got.value;
        s.remove_prefix(static_cast<size_t>(got.size));
      }
      chunk.remove_prefix(1);
      bool negated = !chunk.empty() && chunk[0] == '^';
      if (negated) chunk.remove_prefix(1);
      bool match = false;
      for (int ranges = 0;; ++ranges) {
        if (!chunk.empty() && chunk[0] == ']' && ranges > 0) {
          chunk.remove_prefix(1);
          break;
        }
        auto lo = classChar(chunk);
        if (!lo) return ChunkResult::malformed;
        char32_t hi = *lo;
        if (chunk[0] == '-') {
          chunk.remove_prefix(1);
          auto h = classChar(chunk);
          if (!h) return ChunkResult::malformed;
          hi = *h;
        }
        if (*lo <= r && r <= hi) match = true;
      }
      if (match == negated) failed = true;
    } else if (c == '?') {
      if (!failed) {
        if (s[0] == '/') failed = true;
        s.remove_prefix(static_cast<size_t>(base::DecodeRune(s).size));
      }
      chunk.remove_prefix(1);
    } else {
      if (c == '\\') {
        chunk.remove_prefix(1);
        if (chunk.empty()) return ChunkResult::malformed;
      }
      if (!failed) {
        if (chunk[0] != s[0]) failed = true;
        s.remove_prefix(1);
      }
      chunk.remove_prefix(1);
    }
  }
  return failed ? ChunkResult::failed : ChunkResult::matched;
}

bool wellFormed(std::string_view p) {
  while (!p.empty()) {
    ChunkScan sc = scanChunk(p);
    std::string_view none;
    if (matchChunk(sc.chunk, none) == ChunkResult::malformed) return false;
    p = sc.rest;
  }
  return true;
}

}  // namespace

bool globMatch(std::string_view pattern, std::string_view name) {
  if (!wellFormed(pattern)) return false;
  while (!pattern.empty()) {
    ChunkScan sc = scanChunk(pattern);
    pattern = sc.rest;
    if (sc.star && sc.chunk.empty()) return name.find('/') == std::string_view::npos;
    std::string_view t = name;
    // The last chunk must use up the name; an earlier one may leave the rest to later chunks.
    if (matchChunk(sc.chunk, t) == ChunkResult::matched && (t.empty() || !pattern.empty())) {
      name = t;
      continue;
    }
    bool found = false;
    if (sc.star) {
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        t = name.substr(i + 1);
        if (matchChunk(sc.chunk, t) != ChunkResult::matched) continue;
        if (pattern.empty() && !t.empty()) continue;
        name = t;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return name.empty();
}

}  // namespace halvorn::shims
