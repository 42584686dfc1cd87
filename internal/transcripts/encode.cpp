#include "transcripts/encode.h"

#include <utf8proc.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "paths/paths.h"
#include "transcripts/locate.h"
#include "updater/sha256.h"
#include "vpath/rules.h"
#include "vpath/vpath.h"

namespace halvorn::transcripts {
namespace {

// Kimi cuts its slug here, in bytes.
constexpr std::size_t kKimiSlugLimit = 40;
// Kimi keeps this many hexadecimal digits of the folder's digest.
constexpr std::size_t kKimiKeyDigits = 12;

bool isAlnumASCII(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool kimiKept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

std::string replaceSeparators(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '/' || c == '\\' || c == ':') c = '-';
  }
  return out;
}

}  // namespace

bool IsStandardID(std::string_view id) {
  static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    if (i > 0) {
      if (pos >= id.size() || id[pos] != '-') return false;
      ++pos;
    }
    for (std::size_t n = 0; n < kGroups[i]; ++n, ++pos) {
      if (pos >= id.size() || !isHex(id[pos])) return false;
    }
  }
  return pos == id.size();
}

bool IsKimiID(std::string_view id) {
  constexpr std::string_view kPrefix = "session_";
  return id.starts_with(kPrefix) && IsStandardID(id.substr(kPrefix.size()));
}

std::string ClaudeDir(std::string_view folder) {
  std::string out;
  out.reserve(folder.size());
  while (!folder.empty()) {
    base::Rune r = base::DecodeRune(folder);
    folder.remove_prefix(static_cast<std::size_t>(r.size));
    if (r.size == 1 && isAlnumASCII(r.value)) {
      out += static_cast<char>(r.value);
    } else {
      // One "-" per UTF-16 unit: characters beyond the first plane count twice.
      out += r.value > 0xFFFF ? "--" : "-";
    }
  }
  return out;
}

std::string GrokEncode(std::string_view text) { return base::PercentEncode(text); }

std::string KimiSlug(std::string_view name) {
  std::string slug;
  bool inRun = false;
  while (!name.empty()) {
    base::Rune r = base::DecodeRune(name);
    name.remove_prefix(static_cast<std::size_t>(r.size));
    char32_t lower =
        static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.value)));
    if (lower < 0x80 && kimiKept(static_cast<char>(lower))) {
      slug += static_cast<char>(lower);
      inRun = false;
    } else if (!inRun) {
      slug += '-';
      inRun = true;
    }
  }
  std::string_view s = base::Trim(slug, "-");
  s = base::Trim(s.substr(0, kKimiSlugLimit), "-");
  if (s.empty() || s == "." || s == "..") return "workspace";
  return std::string(s);
}

std::string KimiKey(std::string_view folder) {
  std::string path = base::ReplaceAll(folder, "\\", "/");
  while (!path.empty() && path.back() == '/') path.pop_back();
  updater::Sha256 digest;
  digest.Update(path);
  return "wd_" + KimiSlug(paths::Base(path, paths::Style::kPosix)) + "_" +
         digest.HexDigest().substr(0, kKimiKeyDigits);
}

std::string OmpDirFor(std::string_view folder, const OmpFacts& facts) {
  char sep = facts.Windows ? '\\' : '/';
  auto clean = [&](std::string_view p) {
    return facts.Windows ? vpath::WinClean(p) : paths::Clean(p, paths::Style::kPosix);
  };
  std::string dir = clean(folder);
  // The rest of `dir` below `base` ("" for `base` itself); a rest beginning with two dots
  // does not count as inside, as the agent decides it.
  auto below = [&](std::string_view base) -> std::optional<std::string_view> {
    if (base.empty()) return std::nullopt;
    auto rest = vpath::afterFolder(dir, clean(base), sep, facts.Windows);
    if (!rest || rest->starts_with("..")) return std::nullopt;
    return rest;
  };
  if (auto rest = below(facts.Home)) return rest->empty() ? "-" : "-" + replaceSeparators(*rest);
  if (auto rest = below(facts.Temp)) {
    return rest->empty() ? "-tmp" : "-tmp-" + replaceSeparators(*rest);
  }
  std::string_view d = dir;
  while (!d.empty() && (d.front() == '/' || d.front() == '\\')) d.remove_prefix(1);
  return "--" + replaceSeparators(d) + "--";
}

std::string OmpDir(std::string_view folder) { return OmpDirFor(folder, ompFacts()); }

}  // namespace halvorn::transcripts
