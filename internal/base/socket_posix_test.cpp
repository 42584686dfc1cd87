#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/socket.h"
#include "base/tempdir.h"

namespace halvorn::base {
namespace {

TEST(SocketPosix, ListenerSocketIsOwnerOnly) {
  auto dir = MakeTempDir("halvorn-sock-");
  ASSERT_TRUE(dir) << dir.error().Message();
  std::string path = *dir + "/s.sock";
  auto ln = Listener::ListenUnix(path);
  ASSERT_TRUE(ln) << ln.error().Message();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove_all(*dir);
}

}  // namespace
}  // namespace halvorn::base
