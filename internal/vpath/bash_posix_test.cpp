#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "vpath/vpath.h"

namespace halvorn::vpath {
namespace {

// Runs a script with bash and returns what it printed.
std::string runBash(const std::string& script) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execlp("bash", "bash", "--noprofile", "--norc", "-c", script.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got;
}

TEST(MapForBash, EscapesTheHomeForItsQuoting) {
  const Mapper annLee{R"(C:\Users\Ann Lee)", "", true};
  const Mapper obrien{R"(C:\Users\O'Brien)", "", true};
  const Mapper plain{R"(C:\Users\u1)", "", true};
  struct Case {
    const Mapper& m;
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {annLee, "ls /home/ubuntu/x", R"(ls /c/Users/Ann\ Lee/x)"},
      {annLee, R"(ls "/home/ubuntu/x")", R"(ls "/c/Users/Ann Lee/x")"},
      {annLee, "ls '/home/ubuntu/x'", "ls '/c/Users/Ann Lee/x'"},
      {obrien, "ls '/home/ubuntu'", R"(ls '/c/Users/O'\''Brien')"},
      {obrien, "ls /home/ubuntu", R"(ls /c/Users/O\'Brien)"},
      {obrien, R"(ls "/home/ubuntu")", R"(ls "/c/Users/O'Brien")"},
      {obrien, "echo $'/home/ubuntu'", R"(echo $'/c/Users/O\'Brien')"},
      {plain, "cd /home/ubuntu/a && ls '/home/ubuntuX' \"/home/ubuntu\"",
       "cd /c/Users/u1/a && ls '/c/Users/u1X' \"/c/Users/u1\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.m.MapForBash(c.in), c.want) << c.in;
}

TEST(MapForBash, PlainHomesMatchTheValueForm) {
  const Mapper m{R"(C:\Users\u1)", "", true};
  for (std::string text : {"ls /home/ubuntu/a '/home/ubuntu' \"/home/ubuntu/b c\"", "/home/ubuntuX",
                           "cat <<'EOF'\n/home/ubuntu\nEOF\n"}) {
    EXPECT_EQ(m.MapForBash(text), m.MapValueForBash(text)) << text;
  }
  EXPECT_EQ(m.MapValueForBash("/home/ubuntuX:/home/ubuntu/a"), "/c/Users/u1X:/c/Users/u1/a");
}

TEST(MapValueForBash, ReplacesAsIs) {
  const Mapper m{"/home/Ann Lee", "/tmp", false};
  EXPECT_EQ(m.MapValueForBash("/home/ubuntu/x"), "/home/Ann Lee/x");
}

// Each script prints "<...>" lines; with "@" standing for the home, bash must print `want`.
struct Script {
  std::string text;
  std::string want;
};

const std::vector<Script> kScripts = {
    {"printf '<%s>\\n' /home/ubuntu/a", "<@/a>\n"},
    {"printf '<%s>\\n' \"/home/ubuntu/b\"", "<@/b>\n"},
    {"printf '<%s>\\n' '/home/ubuntu/c'", "<@/c>\n"},
    {"printf '<%s>\\n' $'/home/ubuntu/d'", "<@/d>\n"},
    {"printf '<%s>\\n' \"$(printf %s '/home/ubuntu/e')\"", "<@/e>\n"},
    {"printf '<%s>\\n' \"x$(printf %s \"/home/ubuntu/f\" )y\"", "<x@/fy>\n"},
    {"cat <<'EOF'\n/home/ubuntu/g\nEOF\n", "@/g\n"},
    {"cat <<EOF\n/home/ubuntu/h and $(printf %s /home/ubuntu)\nEOF\n", "@/h and @\n"},
    {"cat <<-\"END\"\n\t/home/ubuntu/i\n\tEND\nprintf '<%s>\\n' /home/ubuntu/j", "@/i\n<@/j>\n"},
    {"printf '<%s>\\n' /home/ubuntu/k # it's\nprintf '<%s>\\n' /home/ubuntu/l", "<@/k>\n<@/l>\n"},
    {"x=/home/ubuntu/m; printf '<%s>\\n' \"$x\"", "<@/m>\n"},
    {"for f in /home/ubuntu/n \"/home/ubuntu/o\"; do printf '<%s>\\n' \"$f\"; done",
     "<@/n>\n<@/o>\n"},
    {"printf '<%s>\\n' \"`printf %s /home/ubuntu/p`\"", "<@/p>\n"},
    {"x=`printf %s /home/ubuntu/s`; printf '<%s>\\n' \"$x\"", "<@/s>\n"},
    {"(cd / && printf '<%s>\\n' /home/ubuntu/q)", "<@/q>\n"},
    {"printf '<%s>\\n' \"it's\" /home/ubuntu/r", "<it's>\n<@/r>\n"},
    {"printf '<%s>\\n' $((1<<2)) \"$(( (3) ))\"\nprintf '<%s>\\n' /home/ubuntu/t",
     "<4>\n<3>\n<@/t>\n"},
    {"(( x = 1 << 3 ))\nprintf '<%s>\\n' $x /home/ubuntu/u", "<8>\n<@/u>\n"},
    {"cat <<< /home/ubuntu/v; printf '<%s>\\n' /home/ubuntu/w", "@/v\n<@/w>\n"},
};

std::string expected(const Script& s, const std::string& home) {
  return base::ReplaceAll(s.want, "@", home);
}

TEST(MapForBash, BashSeesTheRealHomeWhateverItsCharacters) {
  const std::vector<Mapper> homes = {
      {"/home/u1", "/tmp", false},           {"/home/Ann Lee", "/tmp", false},
      {"/home/O'Brien", "/tmp", false},      {"/srv/a$b`c`(d);e&f!{g,h}[i]#j~k*?", "/tmp", false},
      {"/srv/q\"uote\\back", "/tmp", false}, {R"(C:\Users\Ann O'Neil (old))", "", true},
  };
  for (const auto& m : homes) {
    const std::string home = m.MSYSHome();
    for (const auto& s : kScripts) {
      std::string mapped = m.MapForBash(s.text);
      EXPECT_EQ(runBash(mapped), expected(s, home))
          << "home " << home << "\nscript " << s.text << "\nmapped " << mapped;
    }
  }
}

}  // namespace
}  // namespace halvorn::vpath
