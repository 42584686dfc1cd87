#include <fcntl.h>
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

// Whether anything still holds the write end of the pipe whose read end is `r`: the reader
// sees the end of the stream only once every copy of it is closed.
bool writerLeft(int r) {
  ::fcntl(r, F_SETFL, O_NONBLOCK);
  char b;
  return ::read(r, &b, 1) != 0;
}

TEST(SocketPosix, DescriptorRidesOnTheFirstByteAndAPlainReadDropsIt) {
  auto pair = ConnPair();
  ASSERT_TRUE(pair) << pair.error().Message();
  auto& [a, b] = *pair;
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  Fd r(pipe[0]), w(pipe[1]);

  ASSERT_TRUE(WriteWithDescriptor(a, "hello", w.Get()));
  ASSERT_TRUE(a.Write(" world"));
  Fd got;
  char buf[64];
  auto n = ReadWithDescriptor(b, buf, got, Clock::now() + 5s);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(std::string_view(buf, *n).substr(0, 5), "hello");
  ASSERT_TRUE(got.Valid());
  EXPECT_NE(got.Get(), w.Get());
  EXPECT_TRUE(::fcntl(got.Get(), F_GETFD) & FD_CLOEXEC);
  ASSERT_EQ(::write(got.Get(), "!", 1), 1) << "the copy writes into the same pipe";
  ASSERT_EQ(::read(r.Get(), buf, 1), 1);
  EXPECT_EQ(buf[0], '!');

  ASSERT_TRUE(WriteWithDescriptor(a, "again", w.Get()));
  const size_t rest = std::string_view("hello world").size() - *n + 5;  // "again" read plainly
  ASSERT_TRUE(b.ReadFull(std::span(buf, rest), Clock::now() + 5s));
  EXPECT_EQ(std::string_view(buf, rest).substr(rest - 5), "again");
  got.Reset();
  w.Reset();
  EXPECT_FALSE(writerLeft(r.Get())) << "the copy a plain read passed over was closed";

  EXPECT_FALSE(WriteWithDescriptor(a, "", 0)) << "nothing to ride on";
}

}  // namespace
}  // namespace halvorn::base
