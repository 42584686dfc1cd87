#include <gtest/gtest.h>

#include "base/strings.h"
#include "shims/ps/ps.h"

namespace halvorn::shims {
namespace {

using Words = std::vector<std::string>;

std::string keys(const PsOptions& o) {
  std::vector<std::string> out;
  for (const PsColumn& c : o.cols) out.push_back(c.key + "=" + c.header);
  return base::Join(out, ",");
}

std::string ints(const std::optional<std::set<int64_t>>& s) {
  if (!s) return "-";
  std::vector<std::string> out;
  for (int64_t n : *s) out.push_back(std::to_string(n));
  return "{" + base::Join(out, ",") + "}";
}

// What a parse gave, in one line: the flags, the selectors and the columns.
std::string summary(const PsOptions& o) {
  std::string flags;
  if (o.all) flags += "all ";
  if (o.full) flags += "full ";
  if (o.bsd) flags += "bsd ";
  if (o.bsdU) flags += "bsdU ";
  if (o.noHeaders) flags += "noHeaders ";
  std::vector<std::string> cmds(o.cmds.begin(), o.cmds.end());
  return flags + "pids=" + ints(o.pids) + " ppids=" + ints(o.ppids) + " ttys=[" +
         base::Join(o.ttys, ",") + "] cmds=[" + base::Join(cmds, ",") + "] cols=[" + keys(o) + "]";
}

TEST(PsOptions, FormsParseToTheirSelections) {
  struct ParseCase {
    Words args;
    std::string want;
  };
  const std::string none = "pids=- ppids=- ttys=[] cmds=[] cols=[]";
  const ParseCase cases[] = {
      {{}, none},
      {{"-ef"}, "all full " + none},
      {{"-e", "-f"}, "all full " + none},
      {{"aux"}, "all bsd bsdU " + none},
      {{"-e", "-o", "pid=,comm="}, "all pids=- ppids=- ttys=[] cmds=[] cols=[pid=,comm=]"},
      {{"-p", "12,34"}, "pids={12,34} ppids=- ttys=[] cmds=[] cols=[]"},
      {{"-p12 34"}, "pids={12,34} ppids=- ttys=[] cmds=[] cols=[]"},
      {{"p", "12"}, "pids={12} ppids=- ttys=[] cmds=[] cols=[]"},
      {{"12"}, "pids={12} ppids=- ttys=[] cmds=[] cols=[]"},
      {{"--pid=12,34"}, "pids={12,34} ppids=- ttys=[] cmds=[] cols=[]"},
      {{"--quick-pid", "7"}, "pids={7} ppids=- ttys=[] cmds=[] cols=[]"},
      {{"--ppid", "1"}, "pids=- ppids={1} ttys=[] cmds=[] cols=[]"},
      {{"--ppid="}, "pids=- ppids={} ttys=[] cmds=[] cols=[]"},
      {{"-t", "/dev/pty/tandrel-3"}, "pids=- ppids=- ttys=[pty/tandrel-3] cmds=[] cols=[]"},
      {{"-t", "pty/tandrel-3"}, "pids=- ppids=- ttys=[pty/tandrel-3] cmds=[] cols=[]"},
      {{"t", "pty/tandrel-1,/dev/pty/tandrel-2"},
       "pids=- ppids=- ttys=[pty/tandrel-1,pty/tandrel-2] cmds=[] cols=[]"},
      {{"-Cbash,sleep"}, "pids=- ppids=- ttys=[] cmds=[bash,sleep] cols=[]"},
      // BSD value letters take the next arguments in turn and keep reading the same argument.
      {{"oph", "pid,PPID", "5"},
       "noHeaders pids={5} ppids=- ttys=[] cmds=[] cols=[pid=PID,ppid=PPID]"},
      {{"-G", "1"}, "all " + none},
      {{"-ux"}, "all " + none},
      {{"--forest", "--help", "--version", "--sort=pid", "--cols", "80"}, none},
      {{"--no-headers"}, "noHeaders " + none},
      {{"ax", "h"}, "all bsd noHeaders " + none},
      {{"-", "x"}, "-"},
  };
  for (const auto& c : cases) {
    auto o = parsePsArgs(c.args);
    std::string what = base::Join(c.args, " ");
    if (c.want == "-") {
      EXPECT_FALSE(o) << what;
      continue;
    }
    ASSERT_TRUE(o) << what << ": " << o.error().Message();
    EXPECT_EQ(summary(*o), c.want) << what;
  }
}

TEST(PsOptions, ErrorsCarryTheMessageAndTheUsage) {
  struct ErrCase {
    Words args;
    std::string msg;
  };
  const ErrCase cases[] = {
      {{"-p"}, "list of process IDs must follow -p"},
      {{"-ep"}, "list of process IDs must follow -ep"},
      {{"-o"}, "list of process IDs must follow -o"},
      {{"-u"}, "list of process IDs must follow -u"},
      {{"--pid"}, "list of process IDs must follow --pid"},
      {{"--format"}, "list of process IDs must follow --format"},
      {{"awwxo"}, "list of process IDs must follow awwxo"},
      {{"-p", "x"}, "process ID list syntax error"},
      {{"-p", "-1"}, "process ID list syntax error"},
      {{"--ppid=1,a"}, "process ID list syntax error"},
      {{"p", "99999999999999999999"}, "process ID list syntax error"},
      {{"-o", "foo"}, "unknown user-defined format specifier \"foo\""},
      {{"-o", "pid,Bogus=X"}, "unknown user-defined format specifier \"Bogus\""},
      {{"-o", "pid=Process Id"}, "unknown user-defined format specifier \"Id\""},
      {{"-Q"}, "unsupported SysV option"},
      {{"-eQ"}, "unsupported SysV option"},
      {{"k"}, "unsupported option (BSD syntax)"},
      {{"-"}, "unsupported option (BSD syntax)"},
      {{"--bogus"}, "unknown gnu long option"},
      {{"--"}, "unknown gnu long option"},
      // The first error ends parsing.
      {{"-Q", "-p"}, "unsupported SysV option"},
  };
  for (const auto& c : cases) {
    auto o = parsePsArgs(c.args);
    std::string what = base::Join(c.args, " ");
    ASSERT_FALSE(o) << what;
    EXPECT_EQ(o.error().Message(), "error: " + c.msg + "\n" + std::string(kPsUsage)) << what;
  }
}

TEST(PsOptions, FormatKeysAreCaseBlindAndHeadersWidenColumns) {
  auto o = parsePsArgs(Words{"-o", "PID,comm=A-Very-Long-Header-Text,args=é,stat="});
  ASSERT_TRUE(o) << o.error().Message();
  ASSERT_EQ(o->cols.size(), 4u);
  EXPECT_EQ(o->cols[0].key, "pid");
  EXPECT_EQ(o->cols[0].header, "PID");
  EXPECT_EQ(o->cols[1].header, "A-Very-Long-Header-Text");
  EXPECT_EQ(o->cols[1].width, 23);
  EXPECT_EQ(o->cols[2].header, "é");
  EXPECT_EQ(o->cols[2].width, 27);
  EXPECT_EQ(o->cols[3].header, "");
  EXPECT_EQ(o->cols[3].width, 4);
}

}  // namespace
}  // namespace halvorn::shims
