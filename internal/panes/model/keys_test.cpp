#include "panes/model/keys.h"

#include <gtest/gtest.h>

namespace halvorn::panes {
namespace {

struct KeyCase {
  const char* key;
  bool appCursor;
  std::optional<std::string> want;  // null: not a key, sent as its text
};

std::string esc(std::string_view s) { return std::string("\x1b").append(s); }

TEST(Keys, NamedKeysPlainAndWithCursorKeys) {
  struct Row {
    const char* name;
    std::string plain, cursor;
  } rows[] = {
      {"enter", "\r", "\r"},
      {"escape", "\x1b", "\x1b"},
      {"tab", "\t", "\t"},
      {"btab", esc("[Z"), esc("[Z")},
      {"bspace", "\x7f", "\x7f"},
      {"space", " ", " "},
      {"up", esc("[A"), esc("OA")},
      {"down", esc("[B"), esc("OB")},
      {"right", esc("[C"), esc("OC")},
      {"left", esc("[D"), esc("OD")},
      {"home", esc("[1~"), esc("[1~")},
      {"end", esc("[4~"), esc("[4~")},
      {"ic", esc("[2~"), esc("[2~")},
      {"dc", esc("[3~"), esc("[3~")},
      {"ppage", esc("[5~"), esc("[5~")},
      {"npage", esc("[6~"), esc("[6~")},
      {"f1", esc("OP"), esc("OP")},
      {"f2", esc("OQ"), esc("OQ")},
      {"f3", esc("OR"), esc("OR")},
      {"f4", esc("OS"), esc("OS")},
      {"f5", esc("[15~"), esc("[15~")},
      {"f6", esc("[17~"), esc("[17~")},
      {"f7", esc("[18~"), esc("[18~")},
      {"f8", esc("[19~"), esc("[19~")},
      {"f9", esc("[20~"), esc("[20~")},
      {"f10", esc("[21~"), esc("[21~")},
      {"f11", esc("[23~"), esc("[23~")},
      {"f12", esc("[24~"), esc("[24~")},
      {"pageup", esc("[5~"), esc("[5~")},
      {"pgup", esc("[5~"), esc("[5~")},
      {"pagedown", esc("[6~"), esc("[6~")},
      {"pgdn", esc("[6~"), esc("[6~")},
      {"insert", esc("[2~"), esc("[2~")},
      {"delete", esc("[3~"), esc("[3~")},
  };
  EXPECT_EQ(std::size(rows), 34u);
  for (const auto& r : rows) {
    EXPECT_EQ(lookupKey(r.name, false), r.plain) << r.name;
    EXPECT_EQ(lookupKey(r.name, true), r.cursor) << r.name;
  }
}

TEST(Keys, ModifiedNamedKeys) {
  // Letter keys use ESC [1;mod letter, numbered keys ESC [num;mod ~, in either cursor mode.
  struct Row {
    const char* key;
    std::string want;
  } rows[] = {
      {"S-Up", esc("[1;2A")},     {"M-Up", esc("[1;3A")},     {"S-M-Up", esc("[1;4A")},
      {"C-Up", esc("[1;5A")},     {"C-S-Up", esc("[1;6A")},   {"C-M-Up", esc("[1;7A")},
      {"C-M-S-Up", esc("[1;8A")}, {"S-F1", esc("[1;2P")},     {"C-F4", esc("[1;5S")},
      {"S-F5", esc("[15;2~")},    {"C-M-Home", esc("[1;7~")}, {"M-Delete", esc("[3;3~")},
      {"C-PgDn", esc("[6;5~")},   {"S-F12", esc("[24;2~")},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(lookupKey(r.key, false), r.want) << r.key;
    EXPECT_EQ(lookupKey(r.key, true), r.want) << r.key;
  }
}

TEST(Keys, LookupCases) {
  const KeyCase cases[] = {
      {"Enter", false, "\r"},
      {"ENTER", false, "\r"},
      {"enter", false, "\r"},
      {"PgUp", false, esc("[5~")},
      {"C-c", false, "\x03"},
      {"c-C", false, "\x03"},
      {"^c", false, "\x03"},
      {"C-S-a", false, "\x01"},
      {"M-x", false, esc("x")},
      {"S-a", false, "A"},
      {"M-S-a", false, esc("A")},
      {"Up", false, esc("[A")},
      {"Up", true, esc("OA")},
      {"S-Tab", false, esc("[Z")},
      {"BTab", false, esc("[Z")},
      {"M-Tab", false, esc("\t")},
      {"C-Tab", false, "\t"},
      {"C-Space", false, std::string(1, '\0')},
      {"M-Space", false, esc(" ")},
      {"C-BSpace", false, "\x08"},
      {"M-BSpace", false, esc("\x7f")},
      {"BSpace", false, "\x7f"},
      {"C-?", false, "\x7f"},
      {"C-@", false, std::string(1, '\0')},
      {"C-[", false, "\x1b"},
      {"^[", false, "\x1b"},
      {"U+263A", false, "\xe2\x98\xba"},
      {"u+41", false, "A"},
      {"M-U+E9", false, esc("\xc3\xa9")},
      {"C-U+61", false, "\x01"},
      {"M-\xc3\xa9", false, esc("\xc3\xa9")},
      {"S-1", false, "1"},
      // Not keys: sent as their text.
      {"U+D800", false, std::nullopt},
      {"U+110000", false, std::nullopt},
      {"U+zz", false, std::nullopt},
      {"U+123456789", false, std::nullopt},
      {"C-1", false, std::nullopt},
      {"C-", false, std::nullopt},
      {"a", false, std::nullopt},
      {"hello", false, std::nullopt},
      {"echo hi", false, std::nullopt},
      {"X-a", false, std::nullopt},
      {"C-\xff", false, std::nullopt},
      {"C-\xef\xbf\xbd", false, std::nullopt},
      {"C-ab", false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lookupKey(c.key, c.appCursor), c.want) << c.key;
}

TEST(Keys, ControlCodes) {
  struct Row {
    std::u32string chars;
    std::optional<char> code;
  } rows[] = {
      {U" @2", '\0'},  {U"[3", '\x1b'},      {U"\\4", '\x1c'},
      {U"]5", '\x1d'}, {U"^6~", '\x1e'},     {U"_7/-", '\x1f'},
      {U"?8", '\x7f'}, {U"1", std::nullopt}, {U"9!é", std::nullopt},
  };
  for (const auto& r : rows)
    for (char32_t c : r.chars) EXPECT_EQ(ctrlChar(c), r.code) << static_cast<uint32_t>(c);
  for (char32_t c = 'a'; c <= 'z'; ++c) EXPECT_EQ(ctrlChar(c), static_cast<char>(c - 96));
  for (char32_t c = 'A'; c <= 'Z'; ++c) EXPECT_EQ(ctrlChar(c), static_cast<char>(c - 64));
}

}  // namespace
}  // namespace halvorn::panes
