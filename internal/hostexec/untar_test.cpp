#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "hostexec/files.h"
#include "hostexec/hostexec.h"
#include "hostexec/testdirs.h"
#include "hostexec/testtar_test.h"

namespace halvorn::hostexec {
namespace {

namespace fs = std::filesystem;
using testing::Tar;

TEST(EntryNameTest, RuleOfBothPlatforms) {
  using Parts = std::vector<std::string>;
  struct Case {
    std::string name;
    bool windows;
    std::optional<Parts> want;
    std::string error;
  } cases[] = {
      {"./a/b", false, Parts{"a", "b"}, ""},
      {".", false, Parts{}, ""},
      {"./", false, Parts{}, ""},
      {"", false, Parts{}, ""},
      {"a//./b/", false, Parts{"a", "b"}, ""},
      {"a\\..\\b", false, Parts{"a\\..\\b"}, ""},
      {"C:x", false, Parts{"C:x"}, ""},
      {"../evil", false, std::nullopt, "refusing \"../evil\" (..)"},
      {"a/../b", false, std::nullopt, "refusing \"a/../b\" (..)"},
      {"./../x", false, std::nullopt, "refusing \"./../x\" (..)"},
      {"/etc/x", false, std::nullopt, "refusing absolute name \"/etc/x\""},
      {".//etc", false, std::nullopt, "refusing absolute name \".//etc\""},
      {"a/b", true, Parts{"a", "b"}, ""},
      {"a\\..\\b", true, std::nullopt, "refusing \"a\\\\..\\\\b\" (..)"},
      {"C:\\x", true, std::nullopt, "refusing absolute name \"C:\\\\x\""},
      {"c:x", true, std::nullopt, "refusing absolute name \"c:x\""},
      {"\\\\srv\\share\\x", true, std::nullopt,
       "refusing absolute name \"\\\\\\\\srv\\\\share\\\\x\""},
      {"/x", true, std::nullopt, "refusing absolute name \"/x\""},
  };
  for (const auto& c : cases) {
    auto got = entryParts(c.name, c.windows);
    if (c.want) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

TEST(LinkRuleTest, OnlyLeadingDotDotAndOnlyInside) {
  struct Case {
    std::string parent, text;
    bool inside;
  } cases[] = {
      {"/d", "sub/file", true},
      {"/d/sub", "../x", true},
      {"/d/sub", "..", true},
      {"/d", ".", true},
      {"/d", "", true},
      {"/d/a/b", "../../c/./d", true},
      {"/d", "/d/abs", true},
      {"/d", "..", false},
      {"/d/sub", "../../outside", false},
      {"/d", "x/..", false},  // x may become a link to "."
      {"/d", "x/../y", false},
      {"/d", "/etc/passwd", false},
      {"/d", "/d/../etc", false},
      {"/d", "/dx", false},
      {"/d", "/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(linkStaysInside(c.parent, c.text, "/d"), c.inside) << c.parent << " " << c.text;
}

ByteSource from(const std::string& bytes, size_t step = 700) {
  auto at = std::make_shared<size_t>(0);
  return [&bytes, at, step](std::span<char> buf) -> base::Result<size_t> {
    size_t n = std::min({buf.size(), bytes.size() - *at, step});
    std::memcpy(buf.data(), bytes.data() + *at, n);
    *at += n;
    return n;
  };
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A destination inside a jail: after extraction the jail must hold the destination and the
// outside folder with its one file, unchanged.
class UntarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jail_ = testing::TempDir();
    dest_ = jail_ + "/dest";
    outside_ = jail_ + "/outside";
    fs::create_directories(dest_);
    fs::create_directories(outside_);
    std::ofstream(outside_ + "/keep") << "outside";
    ::umask(022);
  }
  base::Status untar(const std::string& bytes) { return UntarReader(from(bytes), dest_); }
  void expectOutsideUntouched() {
    std::vector<std::string> top, out;
    for (const auto& e : fs::directory_iterator(jail_)) top.push_back(e.path().filename());
    for (const auto& e : fs::directory_iterator(outside_)) out.push_back(e.path().filename());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"dest", "outside"}));
    EXPECT_EQ(out, (std::vector<std::string>{"keep"}));
    EXPECT_EQ(readAll(outside_ + "/keep"), "outside");
  }
  mode_t mode(const std::string& rel) {
    struct stat st {};
    ::lstat((dest_ + "/" + rel).c_str(), &st);
    return st.st_mode & 07777;
  }
  std::string jail_, dest_, outside_;
};

TEST_F(UntarTest, EntriesOfEveryKind) {
  std::string big(300000, 'b');
  std::string bytes = Tar()
                          .dir("./d/")
                          .file("./d/a.txt", "alpha", 0600, 1234567890)
                          .file("d/x.sh", "#!/bin/sh\n", 0755)
                          .file("ro", "r", 0444)
                          .file("nobits", "n", 0)
                          .file("deep/er/f", big)
                          .hardlink("d/hard", "d/a.txt")
                          .symlink("d/link", "a.txt")
                          .symlink("d/sub/back", "../x.sh")
                          .fifo("d/fifo")
                          .bytes();
  ASSERT_TRUE(untar(bytes));
  EXPECT_EQ(mode("d/a.txt"), 0600u);
  EXPECT_EQ(mode("d/x.sh"), 0755u);
  EXPECT_EQ(mode("ro"), 0644u);
  EXPECT_EQ(mode("nobits"), 0644u);
  EXPECT_EQ(mode("deep/er"), 0755u);
  EXPECT_EQ(readAll(dest_ + "/deep/er/f"), big);
  struct stat a {
  }, h{};
  ::stat((dest_ + "/d/a.txt").c_str(), &a);
  ::stat((dest_ + "/d/hard").c_str(), &h);
  EXPECT_EQ(a.st_ino, h.st_ino);
  EXPECT_EQ(a.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(a.st_atim.tv_sec, 1234567890);
  EXPECT_EQ(readAll(dest_ + "/d/a.txt"), "alpha");
  EXPECT_EQ(fs::read_symlink(dest_ + "/d/link"), "a.txt");
  EXPECT_EQ(fs::read_symlink(dest_ + "/d/sub/back"), "../x.sh");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ + "/d/fifo")));
  expectOutsideUntouched();
}

TEST_F(UntarTest, OwnerOnlyKeepsEveryEntryPrivateFromItsCreation) {
  // With no umask to narrow them, the modes are the extraction's own.
  ::umask(0);
  fs::permissions(dest_, fs::perms(0755));
  std::string bytes = Tar()
                          .dir("d/")
                          .file("d/a.txt", "alpha", 0666)
                          .file("d/x.sh", "#!/bin/sh\n", 0777)
                          .file("ro", "r", 0444)
                          .file("nobits", "n", 0)
                          .file("deep/er/f", std::string(5000, 'b'))
                          .hardlink("d/hard", "d/a.txt")
                          .bytes();
  // Between reads of the archive, whatever exists so far is checked: nothing may ever be open to
  // the group or to others, not even for a moment.
  std::set<std::string> exposed;
  auto inner = from(bytes, 512);
  ByteSource watching = [&](std::span<char> buf) {
    for (const auto& e : fs::recursive_directory_iterator(dest_)) {
      if ((fs::symlink_status(e.path()).permissions() & fs::perms(0077)) != fs::perms::none)
        exposed.insert(e.path().string());
    }
    return inner(buf);
  };
  ASSERT_TRUE(UntarReader(watching, dest_, UntarAccess::kOwnerOnly));
  ::umask(022);
  EXPECT_EQ(exposed, std::set<std::string>{});
  const std::map<std::string, mode_t> want = {
      {"", 0700},       {"d", 0700},    {"d/a.txt", 0600}, {"d/x.sh", 0700},    {"ro", 0600},
      {"nobits", 0600}, {"deep", 0700}, {"deep/er", 0700}, {"deep/er/f", 0600}, {"d/hard", 0600},
  };
  for (const auto& [rel, m] : want) EXPECT_EQ(mode(rel), m) << rel;
  expectOutsideUntouched();

  // A destination that cannot be protected is refused before anything is made in it.
  fs::create_directory_symlink(dest_, jail_ + "/link");
  auto st =
      UntarReader(from(Tar().file("new", "x").bytes()), jail_ + "/link", UntarAccess::kOwnerOnly);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "protect " + jail_ + "/link: is a symbolic link");
  EXPECT_FALSE(fs::exists(dest_ + "/new"));
  fs::remove(jail_ + "/link");
}

TEST_F(UntarTest, RefusalsEndTheExtractionWithTheirMessage) {
  struct Case {
    std::string bytes, error;
  } cases[] = {
      {Tar().file("../evil", "x").bytes(), "refusing \"../evil\" (..)"},
      {Tar().file("/etc/x", "x").bytes(), "refusing absolute name \"/etc/x\""},
      {Tar().symlink("x", "../../outside").bytes(), "refusing link \"x\" → \"../../outside\""},
      {Tar().symlink("x", outside_).bytes(), "refusing link \"x\" → \"" + outside_ + "\""},
      {Tar().symlink("x", "y/..").bytes(), "refusing link \"x\" → \"y/..\""},
      {Tar().hardlink("h", "../outside/keep").bytes(), "refusing \"../outside/keep\" (..)"},
      // a chain: the first link is harmless, the second may not be walked through
      {Tar().symlink("a", ".").file("a/b", "x").bytes(), "refusing \"a/b\" (a link in its path)"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    auto st = untar(c.bytes);
    ASSERT_FALSE(st) << c.error;
    EXPECT_EQ(st.error().Message(), c.error);
    expectOutsideUntouched();
  }
  // A link beneath a link is never made, so the chain cannot lead out.
  fs::remove_all(dest_);
  fs::create_directories(dest_);
  ASSERT_TRUE(untar(Tar().symlink("a", ".").symlink("a/b", "..").bytes()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ + "/b")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(jail_ + "/b")));
  expectOutsideUntouched();
}

TEST_F(UntarTest, LinksAlreadyInTheDestinationLeadNowhere) {
  fs::create_directory_symlink(outside_, dest_ + "/out");
  fs::create_symlink(outside_ + "/keep", dest_ + "/victim");
  fs::create_symlink(outside_ + "/keep", dest_ + "/victim2");
  auto st = untar(Tar().file("out/new", "x").bytes());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "refusing \"out/new\" (a link in its path)");
  st = untar(Tar().dir("out/sub").bytes());
  ASSERT_FALSE(st);
  st = untar(Tar().hardlink("h", "victim2").bytes());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "refusing link \"h\" → \"victim2\"");
  // a file over a link replaces the link, never what it points to
  ASSERT_TRUE(untar(Tar().file("victim", "mine").bytes()));
  EXPECT_FALSE(fs::is_symlink(dest_ + "/victim"));
  EXPECT_EQ(readAll(dest_ + "/victim"), "mine");
  expectOutsideUntouched();
}

TEST_F(UntarTest, ExistingEntriesAreReplacedInPlace) {
  ASSERT_TRUE(untar(Tar().file("f", "old").dir("e").symlink("l", "f").bytes()));
  ASSERT_TRUE(untar(Tar().file("f", "new").symlink("e", "f").symlink("l", "g").bytes()));
  EXPECT_EQ(readAll(dest_ + "/f"), "new");
  EXPECT_EQ(fs::read_symlink(dest_ + "/e"), "f");
  EXPECT_EQ(fs::read_symlink(dest_ + "/l"), "g");
  // a hard link over an existing file falls back to copying the content
  ASSERT_TRUE(untar(Tar().file("g", "gee").hardlink("f", "g").bytes()));
  EXPECT_EQ(readAll(dest_ + "/f"), "gee");
}

TEST_F(UntarTest, DamagedInputFailsAndWhatWasWrittenStays) {
  std::string whole = Tar().file("first", "1").file("second", std::string(5000, 's')).bytes();
  auto st = untar(whole.substr(0, 1536));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("tar: ")) << st.error().Message();
  EXPECT_EQ(readAll(dest_ + "/first"), "1");

  st = untar(std::string(2000, 'g'));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("tar: ")) << st.error().Message();

  EXPECT_TRUE(untar(""));
  EXPECT_TRUE(untar(std::string(1024, '\0')));

  ByteSource failing = [](std::span<char>) -> base::Result<size_t> {
    return base::Failf("read /up: Input/output error");
  };
  st = UntarReader(failing, dest_);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("read /up: Input/output error"), std::string::npos);

  st = UntarReader(from(""), jail_ + "/missing");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "open " + jail_ + "/missing: No such file or directory");
}

}  // namespace
}  // namespace halvorn::hostexec
