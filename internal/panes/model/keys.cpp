#include "panes/model/keys.h"

#include <cstdint>
#include <map>

#include "base/strings.h"
#include "base/utf8.h"

namespace halvorn::panes {
namespace {

struct KeyDef {
  std::string_view plain;
  std::string_view cursor;  // with application cursor keys; empty when none
  std::string_view csiNum;  // ESC [ csiNum ; mod ~ when modified
  char letter;              // ESC [1; mod letter when modified
};

constexpr int kShift = 1, kMeta = 2, kCtrl = 4;

const std::map<std::string, KeyDef, std::less<>>& namedKeys() {
  static const std::map<std::string, KeyDef, std::less<>> keys = {
      {"enter", {"\r", "", "", 0}},
      {"escape", {"\x1b", "", "", 0}},
      {"tab", {"\t", "", "", 0}},
      {"btab", {"\x1b[Z", "", "", 0}},
      {"bspace", {"\x7f", "", "", 0}},
      {"space", {" ", "", "", 0}},
      {"up", {"\x1b[A", "\x1bOA", "", 'A'}},
      {"down", {"\x1b[B", "\x1bOB", "", 'B'}},
      {"right", {"\x1b[C", "\x1bOC", "", 'C'}},
      {"left", {"\x1b[D", "\x1bOD", "", 'D'}},
      {"home", {"\x1b[1~", "", "1", 0}},
      {"end", {"\x1b[4~", "", "4", 0}},
      {"ic", {"\x1b[2~", "", "2", 0}},
      {"dc", {"\x1b[3~", "", "3", 0}},
      {"ppage", {"\x1b[5~", "", "5", 0}},
      {"npage", {"\x1b[6~", "", "6", 0}},
      {"f1", {"\x1bOP", "", "", 'P'}},
      {"f2", {"\x1bOQ", "", "", 'Q'}},
      {"f3", {"\x1bOR", "", "", 'R'}},
      {"f4", {"\x1bOS", "", "", 'S'}},
      {"f5", {"\x1b[15~", "", "15", 0}},
      {"f6", {"\x1b[17~", "", "17", 0}},
      {"f7", {"\x1b[18~", "", "18", 0}},
      {"f8", {"\x1b[19~", "", "19", 0}},
      {"f9", {"\x1b[20~", "", "20", 0}},
      {"f10", {"\x1b[21~", "", "21", 0}},
      {"f11", {"\x1b[23~", "", "23", 0}},
      {"f12", {"\x1b[24~", "", "24", 0}},
      {"pageup", {"\x1b[5~", "", "5", 0}},
      {"pgup", {"\x1b[5~", "", "5", 0}},
      {"pagedown", {"\x1b[6~", "", "6", 0}},
      {"pgdn", {"\x1b[6~", "", "6", 0}},
      {"insert", {"\x1b[2~", "", "2", 0}},
      {"delete", {"\x1b[3~", "", "3", 0}},
  };
  return keys;
}

std::string namedKey(const KeyDef& def, std::string_view name, int mods, bool appCursor) {
  if (mods == 0) return std::string(appCursor && !def.cursor.empty() ? def.cursor : def.plain);
  std::string param = std::to_string(1 + mods);
  if (def.letter != 0) return "\x1b[1;" + param + def.letter;
  if (!def.csiNum.empty()) return "\x1b[" + std::string(def.csiNum) + ";" + param + "~";
  std::string_view key = def.plain;
  if (name == "tab" && (mods & kShift)) key = "\x1b[Z";
  if (name == "space" && (mods & kCtrl)) key = std::string_view("\0", 1);
  if (name == "bspace" && (mods & kCtrl)) key = "\x08";
  std::string out((mods & kMeta) ? "\x1b" : "");
  return out.append(key);
}

// The one character `s` holds, or null (a byte that does not decode, and U+FFFD itself,
// count as no character).
std::optional<char32_t> singleChar(std::string_view s) {
  if (s.empty()) return std::nullopt;
  base::Rune r = base::DecodeRune(s);
  if (static_cast<size_t>(r.size) != s.size() || r.value == base::kReplacementChar)
    return std::nullopt;
  return r.value;
}

std::optional<uint32_t> parseHex(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

}  // namespace

std::optional<char> ctrlChar(char32_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 96);
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 64);
  switch (c) {
    case ' ':
    case '@':
    case '2':
      return '\0';
    case '[':
    case '3':
      return '\x1b';
    case '\\':
    case '4':
      return '\x1c';
    case ']':
    case '5':
      return '\x1d';
    case '^':
    case '6':
    case '~':
      return '\x1e';
    case '_':
    case '7':
    case '/':
    case '-':
      return '\x1f';
    case '?':
    case '8':
      return '\x7f';
    default:
      return std::nullopt;
  }
}

std::optional<std::string> lookupKey(std::string_view key, bool appCursor) {
  int mods = 0;
  while (key.size() >= 3 && key[1] == '-') {
    char m = key[0];
    if (m == 'C' || m == 'c')
      mods |= kCtrl;
    else if (m == 'M' || m == 'm')
      mods |= kMeta;
    else if (m == 'S' || m == 's')
      mods |= kShift;
    else
      break;
    key.remove_prefix(2);
  }
  if (key.size() == 2 && key[0] == '^') {
    mods |= kCtrl;
    key.remove_prefix(1);
  }
  std::string fromCode;
  if (key.size() >= 2 && (key[0] == 'U' || key[0] == 'u') && key[1] == '+') {
    auto v = parseHex(key.substr(2));
    if (v && (*v < 0xD800 || (*v >= 0xE000 && *v <= 0x10FFFF))) {
      base::AppendRune(fromCode, static_cast<char32_t>(*v));
      if (mods == 0) return fromCode;
      key = fromCode;
    }
  }
  const auto& keys = namedKeys();
  std::string name = base::ToLowerASCII(key);
  if (auto it = keys.find(name); it != keys.end())
    return namedKey(it->second, name, mods, appCursor);
  auto c = singleChar(key);
  if (!c || mods == 0) return std::nullopt;
  char32_t ch = *c;
  if ((mods & kShift) && ch >= 'a' && ch <= 'z') ch = ch - 'a' + 'A';
  std::string out;
  if (mods & kCtrl) {
    auto code = ctrlChar(ch);
    if (!code) return std::nullopt;
    out.assign(1, *code);
  } else {
    base::AppendRune(out, ch);
  }
  if (mods & kMeta) out = "\x1b" + out;
  return out;
}

}  // namespace halvorn::panes
