#include "base/socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace halvorn::base {
namespace {

using namespace std::chrono_literals;

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/halvorn-sock-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/s.sock";
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string dir_, path_;
};

TEST_F(SocketTest, EchoWithOwnerOnlyModeAndPeerUid) {
  auto ln = Listener::ListenUnix(path_);
  ASSERT_TRUE(ln) << ln.error().Message();
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::jthread server([&] {
    auto c = ln->Accept();
    ASSERT_TRUE(c);
    EXPECT_EQ(PeerUID(*c).value(), OwnUID());
    char buf[5];
    ASSERT_TRUE(c->ReadFull(buf));
    ASSERT_TRUE(c->Write(std::string_view(buf, 5)));
  });
  auto c = DialUnix(path_, Clock::now() + 2s);
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_TRUE(c->Write("hello"));
  char buf[5];
  ASSERT_TRUE(c->ReadFull(buf, Clock::now() + 2s));
  EXPECT_EQ(std::string_view(buf, 5), "hello");
}

TEST_F(SocketTest, ReadDeadlineAndShutdownWake) {
  auto ln = Listener::ListenUnix(path_);
  ASSERT_TRUE(ln);
  auto client = DialUnix(path_);
  ASSERT_TRUE(client);
  auto served = ln->Accept();
  ASSERT_TRUE(served);

  char buf[16];
  auto r = client->Read(buf, Clock::now() + 20ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTimeout));

  std::jthread waker([&] {
    std::this_thread::sleep_for(20ms);
    client->Shutdown();
  });
  auto woke = client->Read(buf, Clock::now() + 10s);
  ASSERT_TRUE(woke);
  EXPECT_EQ(*woke, 0u) << "a shut-down socket reads as end of stream";
}

TEST_F(SocketTest, CloseWakesAcceptAndDialFailsOnMissingSocket) {
  auto ln = Listener::ListenUnix(path_);
  ASSERT_TRUE(ln);
  std::jthread closer([&] {
    std::this_thread::sleep_for(20ms);
    ln->Close();
  });
  auto c = ln->Accept();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(ErrClosed));
  EXPECT_TRUE(ln->Closed());
  EXPECT_FALSE(DialUnix(dir_ + "/missing.sock"));
  EXPECT_FALSE(Listener::ListenUnix(path_)) << "an existing file is not replaced";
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

TEST_F(SocketTest, DialWaitsOutAFullBacklogUntilItsDeadline) {
  std::vector<Fd> pending;
  Fd ln = fullListener(path_, pending);

  auto busy = DialUnix(path_, Clock::now() + 100ms);
  ASSERT_FALSE(busy) << "a full backlog is not a connection";
  EXPECT_EQ(busy.error().Code(), EAGAIN) << busy.error().Message();

  auto dial = std::async(std::launch::async, [&] { return DialUnix(path_, Clock::now() + 10s); });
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

TEST(WaitReadable, BytesAndTheEndOfTheStreamAreReadableSilenceIsNot) {
  auto a = ConnPair();
  auto b = ConnPair();
  ASSERT_TRUE(a && b);
  const Conn* both[] = {&a->first, &b->first};
  auto none = WaitReadable(both, Clock::now() + 20ms);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(b->second.Write("x"));
  EXPECT_EQ(WaitReadable(both, Clock::now() + 5s).value(), std::vector<size_t>{1});
  a->second.Close();
  EXPECT_EQ(WaitReadable(both, std::nullopt).value(), (std::vector<size_t>{0, 1}));
}

}  // namespace
}  // namespace halvorn::base
