#include "hostexec/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "hostexec/hostexec.h"
#include "hostexec/testdirs.h"
#include "hostexec/vms/vms.h"
#include "vpath/vpath.h"

namespace halvorn::hostexec {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh folder in the test home, with its virtual and real names.
struct Folder {
  std::string real, virt;
  Folder() {
    real = testing::TempDir();
    std::string name = fs::path(real).filename();
    virt = "/home/ubuntu/" + name;
    fs::rename(real, testing::HomeDir() + "/" + name);
    real = testing::HomeDir() + "/" + name;
  }
  ~Folder() { fs::remove_all(real); }
};

base::Json op(std::string_view text) { return FileOp(base::ParseJSON(text)); }

std::string reply(const base::Json& j) { return base::WriteJSON(j); }

TEST(FileOpTest, CommonFailures) {
  struct Case {
    std::string op, reply;
  } cases[] = {
      {R"({"op":"list","path":"tmp/x"})", R"({"exit_code":1,"error":"path must be absolute"})"},
      {R"({"op":"list"})", R"({"exit_code":1,"error":"path must be absolute"})"},
      {R"({"op":"list","path":7})", R"({"exit_code":1,"error":"path must be absolute"})"},
      {R"({"op":"frob","path":"/home/ubuntu"})",
       R"({"exit_code":1,"error":"unknown file op frob"})"},
      {R"({"path":"/home/ubuntu"})", R"({"exit_code":1,"error":"unknown file op "})"},
      {R"("not an object")", R"({"exit_code":1,"error":"path must be absolute"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply(op(c.op)), c.reply) << c.op;
  base::Json r = op(R"({"op":"read","path":"//srv/share"})");
  EXPECT_EQ(r["exit_code"], 1);
  EXPECT_EQ(r["error"], vpath::ErrNetworkPath.Message());
}

TEST(FileOpTest, ReadPagesThroughAFile) {
  Folder f;
  std::string big(20 << 20, 'x');
  big[(8 << 20) - 1] = 'y';
  std::ofstream(f.real + "/big") << big;
  std::ofstream(f.real + "/small") << "0123456789";
  auto read = [&](const std::string& extra) {
    return op(R"({"op":"read","path":")" + f.virt + "/small\"" + extra + "}");
  };
  struct Case {
    std::string extra, data;
    bool eof;
  } cases[] = {
      {"", "0123456789", true},
      {R"(,"offset":4,"length":3)", "456", false},
      {R"(,"offset":4,"length":6)", "456789", true},
      {R"(,"offset":10)", "", true},
      {R"(,"offset":99)", "", true},
      {R"(,"offset":5,"length":0)", "", false},
      {R"(,"offset":10,"length":0)", "", true},
      {R"(,"offset":2.9,"length":-5)", "", false},
      {R"(,"offset":"3","length":"1")", "0123456789", true},
  };
  for (const auto& c : cases) {
    base::Json r = read(c.extra);
    EXPECT_EQ(r["exit_code"], 0) << c.extra;
    EXPECT_EQ(*base::Base64Decode(r["data"].get<std::string>()), c.data) << c.extra;
    EXPECT_EQ(r["size"], 10) << c.extra;
    EXPECT_EQ(r["eof"], c.eof) << c.extra;
  }
  base::Json r = op(R"({"op":"read","path":")" + f.virt + R"(/big","length":1e12})");
  std::string first = *base::Base64Decode(r["data"].get<std::string>());
  EXPECT_EQ(first.size(), 8u << 20);
  EXPECT_EQ(first.back(), 'y');
  EXPECT_EQ(r["eof"], false);
  EXPECT_EQ(r["size"], 20 << 20);

  EXPECT_EQ(reply(op(R"({"op":"read","path":")" + f.virt + "/nope\"}")),
            R"({"exit_code":1,"error":"can't read )" + f.virt + R"(/nope"})");
  EXPECT_EQ(reply(op(R"({"op":"read","path":")" + f.virt + "\"}")),
            R"({"exit_code":1,"error":"read: Is a directory"})");
  EXPECT_EQ(reply(read(R"(,"offset":-1)")), R"({"exit_code":1,"error":"seek: Invalid argument"})");
}

TEST(FileOpTest, TextRepliesAreTheRepliesWritten) {
  Folder f;
  std::ofstream(f.real + "/small") << "0123456789";
  const std::string p = f.virt + "/small";
  for (const std::string& body : std::vector<std::string>{
           R"({"op":"read","path":")" + p + "\"}",
           R"({"op":"read","path":")" + p + R"(","offset":3,"length":4})",
           R"({"op":"read","path":")" + p + R"(","offset":50})",
           R"({"op":"read","path":")" + f.virt + R"(/none"})",
           std::string(R"({"op":"read","path":"rel"})"),
           R"({"op":"read","path":")" + p + R"(","offset":-2})",
           R"({"op":"list","path":")" + f.virt + "\"}",
           std::string(R"({"op":"mkdir"})"),
       }) {
    bool failed = true;
    std::string text = FileOpText(base::ParseJSON(body), &failed);
    base::Json want = op(body);
    EXPECT_EQ(text, reply(want)) << body;
    EXPECT_EQ(failed, want.contains("error")) << body;
  }
}

TEST(FileOpTest, WriteReplacesAppendsAndNeverWritesHalfDecodedData) {
  Folder f;
  std::string path = f.virt + "/w.txt";
  auto write = [&](std::string_view data, bool append) {
    return reply(op(R"({"op":"write","path":")" + path + R"(","data":")" +
                    base::Base64Encode(data) + R"(","append":)" + (append ? "true" : "false") +
                    "}"));
  };
  EXPECT_EQ(write("first", true), R"({"exit_code":0})");  // append creates a missing file
  struct stat st {};
  ASSERT_EQ(::stat((f.real + "/w.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(write(" more", true), R"({"exit_code":0})");
  EXPECT_EQ(readAll(f.real + "/w.txt"), "first more");
  EXPECT_EQ(write("new", false), R"({"exit_code":0})");
  EXPECT_EQ(readAll(f.real + "/w.txt"), "new");

  for (std::string bad : {"bmV3!!!!", "bmV", "bmV3=", "====", "YQ=x"}) {
    EXPECT_EQ(reply(op(R"({"op":"write","path":")" + path + R"(","data":")" + bad + "\"}")),
              R"({"exit_code":1,"error":"data isn't valid base64"})")
        << bad;
    EXPECT_EQ(reply(op(R"({"op":"write","path":")" + f.virt + R"(/never","data":")" + bad + "\"}")),
              R"({"exit_code":1,"error":"data isn't valid base64"})");
  }
  EXPECT_EQ(readAll(f.real + "/w.txt"), "new");
  EXPECT_FALSE(fs::exists(f.real + "/never"));

  EXPECT_EQ(reply(op(R"({"op":"write","path":")" + path + "\"}")), R"({"exit_code":0})");
  EXPECT_EQ(readAll(f.real + "/w.txt"), "");

  fs::create_directory(f.real + "/adir");
  EXPECT_EQ(reply(op(R"({"op":"write","path":")" + f.virt + R"(/adir","append":true})")),
            R"({"exit_code":1,"error":"open: Is a directory"})");
  EXPECT_EQ(reply(op(R"({"op":"write","path":")" + f.virt + R"(/none/x"})")),
            R"({"exit_code":1,"error":"open: No such file or directory"})");
}

TEST(FileOpTest, MkdirRemoveAndList) {
  Folder f;
  EXPECT_EQ(reply(op(R"({"op":"mkdir","path":")" + f.virt + R"(/a/b/c"})")), R"({"exit_code":0})");
  EXPECT_TRUE(fs::is_directory(f.real + "/a/b/c"));
  struct stat st {};
  ::stat((f.real + "/a/b").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(reply(op(R"({"op":"mkdir","path":")" + f.virt + R"(/a/b"})")), R"({"exit_code":0})");
  std::ofstream(f.real + "/file") << "12345";
  EXPECT_EQ(reply(op(R"({"op":"mkdir","path":")" + f.virt + R"(/file/x"})")),
            R"({"exit_code":1,"error":"mkdir: Not a directory"})");

  // A folder elsewhere, reached through links that list and remove must not follow.
  Folder other;
  std::ofstream(other.real + "/precious") << "p";
  fs::create_directory_symlink(other.real, f.real + "/a/b/c/tothere");
  fs::create_directory_symlink(other.real, f.real + "/linkdir");
  fs::create_symlink(f.real + "/missing", f.real + "/dangling");
  fs::create_directory(f.real + "/B");

  base::Json entries = op(R"({"op":"list","path":")" + f.virt + "\"}")["entries"];
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "dangling", "file", "linkdir"}));
  auto entry = [&](const std::string& name) {
    for (const auto& e : entries)
      if (e["name"] == name) return e;
    return base::Json();
  };
  struct stat fst {};
  ::stat((f.real + "/file").c_str(), &fst);
  EXPECT_EQ(reply(entry("file")), R"({"name":"file","dir":false,"link":false,"size":5,"mtime":)" +
                                      std::to_string(fst.st_mtim.tv_sec) + "}");
  EXPECT_EQ(entry("a")["dir"], true);
  EXPECT_EQ(entry("a")["size"], 0);
  EXPECT_EQ(entry("linkdir")["dir"], true);
  EXPECT_EQ(entry("linkdir")["link"], true);
  EXPECT_EQ(entry("linkdir")["size"], static_cast<int64_t>(other.real.size()));
  EXPECT_EQ(entry("dangling")["dir"], false);
  EXPECT_EQ(entry("dangling")["link"], true);
  EXPECT_EQ(reply(op(R"({"op":"list","path":")" + f.virt + "/B\"}")),
            R"({"exit_code":0,"entries":[]})");
  EXPECT_EQ(reply(op(R"({"op":"list","path":")" + f.virt + "/file\"}")),
            R"({"exit_code":1,"error":"open: Not a directory"})");
  EXPECT_EQ(reply(op(R"({"op":"list","path":")" + f.virt + "/none\"}")),
            R"({"exit_code":1,"error":"open: No such file or directory"})");

  EXPECT_EQ(reply(op(R"({"op":"remove","path":")" + f.virt + "/linkdir\"}")), R"({"exit_code":0})");
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.real + "/linkdir")));
  EXPECT_EQ(reply(op(R"({"op":"remove","path":")" + f.virt + "/a\"}")), R"({"exit_code":0})");
  EXPECT_FALSE(fs::exists(f.real + "/a"));
  EXPECT_EQ(readAll(other.real + "/precious"), "p");
  EXPECT_EQ(reply(op(R"({"op":"remove","path":")" + f.virt + "/file\"}")), R"({"exit_code":0})");
  EXPECT_EQ(reply(op(R"({"op":"remove","path":")" + f.virt + "/file\"}")),
            R"({"exit_code":1,"error":"lstat: No such file or directory"})");
}

TEST(FileOpTest, UntarAlwaysDeletesTheMappedArchive) {
  Folder f;
  std::string tarFile = f.real + "/up.tar";
  std::string src = f.real + "/src";
  fs::create_directories(src + "/sub");
  std::ofstream(src + "/sub/a") << "A";
  ASSERT_EQ(std::system(("tar -cf " + tarFile + " -C " + src + " .").c_str()), 0);
  std::string body =
      R"({"op":"untar","path":")" + f.virt + R"(/out/x","archive":")" + f.virt + "/up.tar\"}";
  EXPECT_EQ(reply(op(body)), R"({"exit_code":0})");
  EXPECT_EQ(readAll(f.real + "/out/x/sub/a"), "A");
  EXPECT_FALSE(fs::exists(tarFile));

  std::ofstream(tarFile) << std::string(2000, 'g');
  base::Json r = op(body);
  EXPECT_EQ(r["exit_code"], 1);
  EXPECT_TRUE(r["error"].get<std::string>().starts_with("tar: "));
  EXPECT_FALSE(fs::exists(tarFile));

  std::ofstream(f.real + "/blocker") << "x";
  std::ofstream(tarFile) << "";
  EXPECT_EQ(reply(op(R"({"op":"untar","path":")" + f.virt + R"(/blocker/x","archive":")" + f.virt +
                     "/up.tar\"}")),
            R"({"exit_code":1,"error":"mkdir: Not a directory"})");
  EXPECT_FALSE(fs::exists(tarFile));

  EXPECT_EQ(reply(op(R"({"op":"untar","path":")" + f.virt + R"(/o2","archive":"up.tar"})")),
            R"({"exit_code":1,"error":"archive must be absolute"})");
  EXPECT_EQ(
      reply(op(R"({"op":"untar","path":")" + f.virt + R"(/o2","archive":")" + f.virt +
               "/gone.tar\"}")),
      R"({"exit_code":1,"error":"open )" + f.real + R"(/gone.tar: No such file or directory"})");
}

}  // namespace
}  // namespace halvorn::hostexec
