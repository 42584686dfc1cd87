#include "base/socket.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/tempdir_test.h"

namespace halvorn::base {
namespace {

using namespace std::chrono_literals;

class SocketTest : public ::testing::Test {
 protected:
  TempDir folder_{"halvorn-sock"};
  const std::string& dir_ = folder_.Path();
  std::string path_ = dir_ + "/s.sock";
};

TEST_F(SocketTest, EchoWithPeerUid) {
  auto ln = Listener::ListenUnix(path_);
  ASSERT_TRUE(ln) << ln.error().Message();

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
