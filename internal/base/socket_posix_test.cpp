#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <future>
#include <vector>

#include "base/socket.h"
#include "base/tempdir_test.h"

namespace halvorn::base {
namespace {

using namespace std::chrono_literals;

TEST(SocketPosix, ListenerSocketIsOwnerOnly) {
  TempDir folder("halvorn-sock");
  std::string path = folder.Path() + "/s.sock";
  auto ln = Listener::ListenUnix(path);
  ASSERT_TRUE(ln) << ln.error().Message();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A listener that accepts nothing, with room for one pending connection, filled up.
Fd fullListener(const std::string& path, std::vector<Fd>& pending) {
  Fd ln(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  EXPECT_EQ(::bind(ln.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(ln.Get(), 0), 0);
  for (int i = 0; i < 16; ++i) {
    Fd c(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(c.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      EXPECT_EQ(errno, EAGAIN);
      return ln;
    }
    pending.push_back(std::move(c));
  }
  ADD_FAILURE() << "the backlog never filled";
  return ln;
}

TEST(SocketPosix, DialWaitsOutAFullBacklogUntilItsDeadline) {
  TempDir folder("halvorn-sock");
  const std::string path = folder.Path() + "/s.sock";
  std::vector<Fd> pending;
  Fd ln = fullListener(path, pending);

  auto busy = DialUnix(path, Clock::now() + 100ms);
  ASSERT_FALSE(busy) << "a full backlog is not a connection";
  EXPECT_EQ(busy.error().Code(), EAGAIN) << busy.error().Message();

  auto dial = std::async(std::launch::async, [&] { return DialUnix(path, Clock::now() + 10s); });
  EXPECT_EQ(dial.wait_for(200ms), std::future_status::timeout) << "still busy: still dialling";
  Fd first(::accept4(ln.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(first.Valid());
  auto c = dial.get();
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_TRUE(c->Write("x"));
  Conn served(Fd(::accept4(ln.Get(), nullptr, nullptr, SOCK_CLOEXEC)));
  char b = 0;
  ASSERT_TRUE(served.ReadFull(std::span(&b, 1), Clock::now() + 5s));
  EXPECT_EQ(b, 'x');
}

}  // namespace
}  // namespace halvorn::base
