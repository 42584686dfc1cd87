#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vpath/vpath.h"
#include "vpath/want_test.h"

namespace halvorn::vpath {
namespace {

const Mapper kLinux{"/home/alice", "/tmp", false};

using testing::expectResult;
using testing::kNetwork;
using testing::kNoCounterpart;
using testing::Want;

TEST(LinuxRules, ToVirtual) {
  const std::vector<std::pair<std::string, Want>> cases = {
      {"/home/alice", {"/home/ubuntu"}},
      {"/home/alice/", {"/home/ubuntu"}},
      {"/home/alice//src/x.txt", {"/home/ubuntu/src/x.txt"}},
      {"/home/alice2/x", {"/home/alice2/x"}},
      {"/HOME/alice/x", {"/HOME/alice/x"}},
      {"/tmp/x", {"/tmp/x"}},
      {"/usr//bin/", {"/usr/bin"}},
      {"/", {"/"}},
      {"", {""}},
      {"//srv/share", kNetwork},
      {"relative/x", kNoCounterpart},
      {R"(C:\x)", kNoCounterpart},
      {"/home/ubuntu/x", kNoCounterpart},
      {"/home/ubuntu", kNoCounterpart},
      {"/home/ubuntux", {"/home/ubuntux"}},
  };
  for (const auto& [in, want] : cases) expectResult(kLinux.ToVirtual(in), want, in);
}

TEST(LinuxRules, TempElsewhere) {
  const Mapper m{"/home/alice", "/var/tmp/", false};
  expectResult(m.ToVirtual("/var/tmp/a"), {"/tmp/a"}, "/var/tmp/a");
  expectResult(m.ToVirtual("/tmp/a"), kNoCounterpart, "/tmp/a");
  expectResult(m.ToReal("/tmp/a"), {"/var/tmp/a"}, "/tmp/a");
  const Mapper noTemp{"/home/alice", "", false};
  expectResult(noTemp.ToReal("/tmp"), kNoCounterpart, "/tmp");
}

TEST(LinuxRules, ToReal) {
  const std::vector<std::pair<std::string, Want>> cases = {
      {"~", {"/home/alice"}},
      {"", {"/home/alice"}},
      {"~/a/b", {"/home/alice/a/b"}},
      {"/home/ubuntu", {"/home/alice"}},
      {"/home/ubuntu/a/../b//c/", {"/home/alice/a/../b//c"}},
      {"/home/ubuntuX", {"/home/ubuntuX"}},
      {"/tmp", {"/tmp"}},
      {"/tmp/x", {"/tmp/x"}},
      {"//srv/share", kNetwork},
      {"/c", {"/c"}},
      {"/usr//lib/", {"/usr/lib"}},
      {"src/app", {"/home/alice/src/app"}},
      {R"(\\srv\share)", {R"(/home/alice/\\srv\share)"}},
  };
  for (const auto& [in, want] : cases) expectResult(kLinux.ToReal(in), want, in);
}

TEST(LinuxRules, RealPathsRoundTrip) {
  for (std::string p :
       {"/home/alice", "/home/alice/a b/c", "/tmp/x/y", "/etc/hosts", "/home/alice2"}) {
    auto v = kLinux.ToVirtual(p);
    ASSERT_TRUE(v) << p;
    auto back = kLinux.ToReal(*v);
    ASSERT_TRUE(back) << *v;
    EXPECT_EQ(*back, p) << *v;
  }
}

TEST(LinuxRules, TextMapping) {
  EXPECT_EQ(kLinux.MSYSHome(), "/home/alice");
  EXPECT_EQ((Mapper{"/home/alice/", "/tmp", false}.MSYSHome()), "/home/alice");
  const std::vector<std::pair<std::string, std::string>> toReal = {
      {"cd /home/ubuntu/proj && ls /home/ubuntu", "cd /home/alice/proj && ls /home/alice"},
      {"/home/ubuntus", "/home/ubuntus"},
      {"a\\b /home/ubuntu/x\\y", "a\\b /home/alice/x\\y"},
  };
  for (const auto& [in, want] : toReal) EXPECT_EQ(kLinux.MapTextToReal(in), want) << in;
  const std::vector<std::pair<std::string, std::string>> output = {
      {"/home/alice/x.c:3: error", "/home/ubuntu/x.c:3: error"},
      {"cp /home/alice/a /home/alice", "cp /home/ubuntu/a /home/ubuntu"},
      {"/home/alice2/x", "/home/alice2/x"},
      {"/HOME/ALICE/x", "/HOME/ALICE/x"},
      {"(/home/alice/a\\b)", "(/home/ubuntu/a\\b)"},
  };
  for (const auto& [in, want] : output) EXPECT_EQ(kLinux.MapOutput(in), want) << in;
}

}  // namespace
}  // namespace halvorn::vpath
