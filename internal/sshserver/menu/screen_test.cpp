#include "sshserver/menu/screen.h"

#include <gtest/gtest.h>

#include "sshserver/menu/fakes_test.h"

namespace halvorn::sshserver {
namespace {

using testing::window;

TEST(ResetSequence, LeavesEveryModeInSixtyFiveBytes) {
  EXPECT_EQ(kResetSequence.size(), 65u);
  EXPECT_EQ(kResetSequence,
            "\x1b[?1049l\x1b[?25h\x1b[?2004l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[0m"
            "\x1b[2J\x1b[H");
}

TEST(Sanitize, DropsControlsAndReplacesInvalidBytes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\x01"
       "b\tc\r\nd\x1b"
       "e\x7f"
       "f",
       "abcdef"},
      {"\x1b[31mred\x1b[0m", "[31mred[0m"},
      {"c1\xc2\x85\xc2\x9b"
       "x",
       "c1x"},  // U+0085, U+009B
      {"nbsp\xc2\xa0"
       "é日🙂",
       "nbsp\xc2\xa0"
       "é日🙂"},  // U+00A0 and up stay
      {"bad\xff"
       "byte",
       "bad\xef\xbf\xbd"
       "byte"},
      {"cut\xe6\x97", "cut\xef\xbf\xbd\xef\xbf\xbd"},  // each byte of a truncated form
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},        // an overlong "/"
      {std::string("nul\0x", 5), "nulx"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.in), c.want) << c.in;
}

TEST(Clip, CutsLongTextsToNCharactersWithAnEllipsis) {
  struct Case {
    std::string in;
    size_t n;
    std::string want;
  } cases[] = {
      {"", 3, ""},
      {"abc", 5, "abc"},
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcd…"},
      {"日本語です", 5, "日本語です"},
      {"日本語ですね", 5, "日本語で…"},
      {"ab", 1, "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip(c.in, c.n), c.want) << c.in << " " << c.n;
}

const std::string R(kResetSequence);
const std::string help = "\r\n  ↑/↓ choose · Enter attach · q quit · Ctrl-B d detaches\r\n";

TEST(RenderMenu, DrawsTheScreen) {
  auto exited = window(7, "old");
  exited.Alive = false;
  exited.Clients = 2;
  exited.Options["@display"] = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
  auto shown = window(12, "name-unused", "/srv");
  shown.Options["@display"] = "";  // empty: the name stands
  shown.Name = "agent-0001";       // 10 characters
  auto wide = window(3, "日本語のタイトル", "/home/ubuntu/é");
  auto hostile = window(4,
                        "a\x1b]0;pwn\x07"
                        "b",
                        "/tmp/\x1b[2Jx");
  auto longCwd = window(100, "w", "/" + std::string(70, 'c'));

  struct Case {
    const char* name;
    std::string host;
    std::vector<panes::Window> windows;
    int sel;
    std::string notice;
    std::string want;
  } cases[] = {
      {"no windows, no host name",
       "",
       {},
       0,
       "",
       R +
           "\x1b[1mTandrel Halvorn\x1b[0m\r\n\r\n"
           "  No agent windows yet. Start a session from Tandrel Kelm.\r\n" +
           help},
      {"selected row, exited, attached, clipped and padded titles",
       "devbox",
       {shown, exited},
       1,
       "Detached.",
       R +
           "\x1b[1mTandrel Halvorn\x1b[0m — devbox\r\n\r\n"
           "   12  agent-0001               /srv\x1b[0m\r\n"
           "\x1b[7m>   7  abcdefghijklmnopqrstuvw… /home/ubuntu (exited)  [2 attached]\x1b[0m\r\n" +
           help + "\r\n  Detached.\r\n"},
      {"wide characters pad by characters",
       "",
       {wide},
       0,
       "",
       R +
           "\x1b[1mTandrel Halvorn\x1b[0m\r\n\r\n"
           "\x1b[7m>   3  日本語のタイトル                 /home/ubuntu/é\x1b[0m\r\n" +
           help},
      {"escapes in host, title, folder and notice are dropped",
       "dev\x1b[31mbox\x1b",
       {hostile},
       0,
       "Couldn't attach: \x1b[1mno\r\nway",
       R +
           "\x1b[1mTandrel Halvorn\x1b[0m — dev[31mbox\r\n\r\n"
           "\x1b[7m>   4  a]0;pwnb                 /tmp/[2Jx\x1b[0m\r\n" +
           help + "\r\n  Couldn't attach: [1mnoway\r\n"},
      {"a long folder is clipped to 60, a wide index widens",
       "",
       {longCwd},
       -1,
       "",
       R +
           "\x1b[1mTandrel Halvorn\x1b[0m\r\n\r\n"
           "  100  w                        /" +
           std::string(58, 'c') + "…\x1b[0m\r\n" + help},
  };
  for (const auto& c : cases)
    EXPECT_EQ(renderMenu(c.host, c.windows, c.sel, c.notice), c.want) << c.name;
}

}  // namespace
}  // namespace halvorn::sshserver
