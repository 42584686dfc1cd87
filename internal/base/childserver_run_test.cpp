#include "base/childserver_run_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "base/childserver_test.h"
#include "base/fspath.h"
#include "base/tempdir_test.h"

namespace halvorn::base {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ChildServer, ReadsTheFirstLineAndEndsTheChildWhenDone) {
  TempDir dir("halvorn-childserver");
  const std::string mark = dir.Path() + "/closed";
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    const char* line;
    const char* marked;  // what the child wrote once its input closed
  } cases[] = {
      {"lines", childtest::Printer("port 4242\nmore\n", mark), "port 4242", "closed"},
      {"a line without its end", childtest::Printer("port 7", mark), "port 7", "closed"},
      // Killed once the wait is over.
      {"says nothing and stays", childtest::Stuck(), "", ""},
  };
  for (const auto& c : cases) {
    std::remove(mark.c_str());
    std::optional<ChildServer> child(std::in_place, c.argv, "the helper");
    EXPECT_EQ(child->FirstLine(), c.line) << c.name;
    int pid = child->Pid();
    child.reset();
    EXPECT_FALSE(childtest::Running(pid)) << c.name << ": left running or unreaped";
    EXPECT_EQ(readFile(mark), c.marked) << c.name;
  }
}

TEST(ChildServer, AProgramThatCannotStartThrows) {
  EXPECT_THROW(ChildServer({"/nonexistent/server"}, "the server"), std::runtime_error);
}

}  // namespace
}  // namespace halvorn::base
