#include "shims/python/python.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/tempdir_test.h"
#include "shims/envguard_test.h"
#include "shims/fakeclient_test.h"

namespace halvorn::shims {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

constexpr std::string_view kReaderScript = R"(import os, sys
def line_start(f, p, limit):
    pass
def whole_end(f, a, b):
    pass
sys.stdout.write('%d\n%d\n%d\n' % (0, 0, 0))
)";

TEST(Python, TranscriptReaderNeedsAllThreeFragments) {
  EXPECT_TRUE(isTranscriptReader(kReaderScript));
  std::string noStart(kReaderScript);
  noStart.replace(noStart.find("def line_start("), 4, "xyz ");
  EXPECT_FALSE(isTranscriptReader(noStart));
  std::string realNewlines(kReaderScript);
  realNewlines.replace(realNewlines.find(R"(%d\n%d\n%d\n)"), 12, "%d\n%d\n%d\n");
  EXPECT_FALSE(isTranscriptReader(realNewlines));
  EXPECT_FALSE(isTranscriptReader(""));
}

TEST(Python, OnlyTheKnownOneLinerIsAnsweredNatively) {
  struct ScriptCase {
    std::string script;
    bool native;
  };
  const ScriptCase cases[] = {
      {"import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=''))", true},
      {"import sys,urllib.parse;print(urllib.parse.quote(sys.argv[1],safe=\"\"))", true},
      {"import urllib.parse, sys; print(urllib.parse.quote(sys.argv[1],safe=''))", true},
      {"import sys; import urllib.parse; print(urllib.parse.quote(sys.argv[1],safe=''))", true},
      {"import urllib.parse\nimport sys\nprint(urllib.parse.quote(sys.argv[1],safe=''))\n", true},
      {"  import sys ,\turllib . parse ;  print ( urllib.parse.quote ( sys.argv [ 1 ] , safe = '' "
       ") )  ",
       true},
      {"import sys, urllib.parse\r\nprint(urllib.parse.quote(sys.argv[1],safe=''))", true},
      {"import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1],safe='/'))", false},
      {"import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1],safe='\"))", false},
      {"import sys, urllib.parse; print(urllib.parse.quote(sys.argv[2],safe=''))", false},
      {"import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1],safe=''));import os", false},
      {"import os, sys, urllib.parse; print(urllib.parse.quote(sys.argv[1],safe=''))", false},
      {"import urllib.parse; print(urllib.parse.quote(sys.argv[1],safe=''))", false},
      {"print(urllib.parse.quote(sys.argv[1],safe=''))", false},
      {"importsys, urllib.parse; print(urllib.parse.quote(sys.argv[1],safe=''))", false},
      {"import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1],safe=''), file=sys.stderr)",
       false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isQuoteOneLiner(c.script), c.native) << c.script;
}

class PythonFiles : public ::testing::Test {
 protected:
  std::string file(const std::string& rel, std::string_view text, fs::perms mode) {
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::permissions(p, mode);
    return p.string();
  }
  std::string script(const std::string& rel, std::string_view body) {
    return file(rel, "#!/bin/sh\n" + std::string(body) + "\n", fs::perms::owner_all);
  }
  std::string read(const std::string& rel) {
    std::ifstream f(dir_ / rel);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  const base::TempDir folder_{"pyshim"};
  const fs::path dir_ = folder_.Path();
};

TEST_F(PythonFiles, TranscriptReaderPrintsTheWindow) {
  std::string t = file("t.jsonl", "aaaa\nbbbb\ncccc\n", fs::perms::owner_read);
  struct ReaderCase {
    Words args;
    int status;
    std::string out;
  };
  const ReaderCase cases[] = {
      {{t, "", "-1", "6", ""}, 0, "15\n5\n15\nbbbb\ncccc\n"},
      {{t, t, "5", "3", ""}, 0, "15\n5\n15\nbbbb\ncccc\n"},
      {{t, "", "10", "3", "earlier"}, 0, "15\n5\n10\nbbbb\n"},
      {{t, "", "99", "5", "from"}, 0, "15\n10\n15\ncccc\n"},
      {{t, "", "+0", "-7", "earlier"}, 0, "15\n0\n0\n"},
      {{(dir_ / "missing").string(), "", "0", "10", ""}, 0, ""},
      {{t, "", "x", "10", ""}, 1, ""},
      {{t, "", "0", "1e3", ""}, 1, ""},
      {{t, "", " 1", "10", ""}, 1, ""},
      {{t, "", "9223372036854775808", "10", ""}, 1, ""},
      {{t, "", "0", "-9223372036854775809", ""}, 1, ""},
  };
  for (const auto& c : cases) {
    StringOutput out;
    EXPECT_EQ(transcriptReader(c.args, out), c.status) << c.args[2] << " " << c.args[3];
    EXPECT_EQ(out.text, c.out) << c.args[2] << " " << c.args[3];
  }
}

FileID identity(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The working folder as a test sets it, restored afterwards.
class InFolder {
 public:
  explicit InFolder(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~InFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST_F(PythonFiles, FindPythonSkipsOwnCopiesAndRelativeEntries) {
  std::string self = script("bin/python3", "exit 0");
  fs::create_symlink(dir_ / "bin", dir_ / "binlink");
  file("plain/python3", "not executable", fs::perms::owner_read);
  fs::create_directories(dir_ / "folder/python3");
  script("rel/python3", "exit 0");
  std::string other = script("other/python", "exit 0");
  std::string both = script("both/python3", "exit 0");
  script("both/python", "exit 0");
  const std::vector<FileID> skip{identity(self)};
  const std::string d = dir_.string();

  InFolder cwd(dir_ / "rel");
  struct FindCase {
    std::string path;
    std::optional<std::string> want;
  };
  const FindCase cases[] = {
      {d + "/bin", std::nullopt},
      {d + "/binlink", std::nullopt},
      {d + "/plain:" + d + "/folder", std::nullopt},
      {"rel:.::" + d + "/../" + dir_.filename().string() + "/bin", std::nullopt},
      {d + "/binlink:" + d + "/plain::.:" + d + "/folder:" + d + "/other", other},
      {d + "/both/:" + d + "/other", d + "/both/python3"},
      {d + "/other:" + d + "/both", other},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(findPython(c.path, skip), c.want) << c.path;
  (void)both;
}

// Standard input from a file holding `input`; output and error into files.
struct StdioFiles {
  StdioFiles(const fs::path& dir, std::string_view input) {
    std::ofstream(dir / "in") << input;
    io.in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    io.out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    io.err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  ~StdioFiles() {
    ::close(io.in);
    ::close(io.out);
    ::close(io.err);
  }
  PythonStdio io;
};

TEST_F(PythonFiles, RealPythonPassesStreamsAndStatusThrough) {
  script("py/python3", R"(printf '%s|' "$@"; /bin/cat; printf 'to err' >&2)");
  EnvGuard path("PATH", ("relative:" + (dir_ / "py").string()).c_str());
  struct RunCase {
    Words args;
    std::string input;
    std::optional<std::string> prefix;
    int status;
    std::string out, err;
  };
  const RunCase cases[] = {
      {{"-c", "print(1)"}, "typed", std::nullopt, 0, "-c|print(1)|typed", "to err"},
      {{"-", "a"}, "rest", std::string("head "), 0, "-|a|head rest", "to err"},
      {{"-"},
       "",
       std::string(kScriptPeekBytes, 'x'),
       0,
       "-|" + std::string(kScriptPeekBytes, 'x'),
       "to err"},
  };
  for (const auto& c : cases) {
    StdioFiles f(dir_, c.input);
    EXPECT_EQ(realPython(c.args, f.io, c.prefix), c.status);
    EXPECT_EQ(read("out"), c.out);
    EXPECT_EQ(read("err"), c.err);
  }

  script("py/python3", "exit 7");
  StdioFiles f(dir_, "");
  EXPECT_EQ(realPython(Words{}, f.io, std::nullopt), 7);
  script("py/python3", "kill -TERM $$");
  EXPECT_EQ(realPython(Words{}, f.io, std::nullopt), 128 + 15);
  // An interpreter that never reads its input still ends the run.
  script("py/python3", "exit 3");
  EXPECT_EQ(realPython(Words{}, f.io, std::string(4 * kScriptPeekBytes, 'y')), 3);
}

TEST_F(PythonFiles, NoInterpreterIsReportedWith127) {
  script("bin/python3", "exit 0");
  fs::create_directories(dir_ / "empty");
  EnvGuard path("PATH", ((dir_ / "empty").string() + "::relative").c_str());
  StdioFiles f(dir_, "");
  EXPECT_EQ(realPython(Words{"-V"}, f.io, std::nullopt), 127);
  EXPECT_EQ(read("out"), "");
  EXPECT_EQ(read("err"),
            "python3: not found (Tandrel Halvorn answers only the transcript reader itself)\n");
}

}  // namespace
}  // namespace halvorn::shims
