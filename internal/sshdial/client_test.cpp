#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "base/wholefile.h"
#include "paths/testhome_test.h"
#include "sshdial/session.h"
#include "sshdial/sshdial.h"
#include "sshdial/testserver_test.h"

namespace halvorn::sshdial {
namespace {

using namespace std::chrono_literals;
using testing::DialLoopback;
using testing::TestServer;

sshkey::Ed25519 seedKey(char fill) { return *sshkey::Ed25519::FromSeed(std::string(32, fill)); }

// Short clocks, so the stall and quiet cases take a fraction of a second. Only those cases get
// them: elsewhere the watchdogs are bystanders, and a stall limit below what writing a pin can
// take on a loaded machine would end handshakes those cases need.
Limits fast() {
  Limits l;
  l.handshakeStall = 400ms;
  l.handshakeCap = 1500ms;
  l.tick = 50ms;
  l.execQuiet = 400ms;
  l.execCap = 2s;
  l.execRearm = 50ms;
  return l;
}

struct Fixture : ::testing::Test {
  sshkey::Ed25519 client = seedKey('c');
  std::string pins = paths::testing::TempDir() + "/known_hosts";

  Options opts(bool strict = false, Limits limits = {}) {
    Options o;
    o.User = "me";
    o.Token = "tandrel-peer-T1";
    o.Strict = strict;
    o.KnownHosts.Path = pins;
    o.Signer = client;
    o.limits = limits;
    return o;
  }
  std::string clientWire() { return client.Wire(); }
  std::string b64(const sshkey::Ed25519& k) { return PublicLine(PublicOf(k), "").substr(12); }
};

std::string readAll(Channel& ch) {
  std::string got;
  char buf[1024];
  while (true) {
    auto n = ch.Read(buf);
    if (!n) return got + "<error: " + n.error().Message() + ">";
    if (*n == 0) return got;
    got.append(buf, *n);
  }
}

TEST_F(Fixture, PinsOnFirstUseAcceptsTheSameKeyAndRefusesAnother) {
  TestServer first(seedKey('h'), b64(client));
  auto c1 = ClientWith(DialLoopback(first.Port()), opts());
  ASSERT_TRUE(c1) << c1.error().Message();
  EXPECT_EQ(*base::ReadWholeFile(pins),
            "tandrel-peer-T1 " + PublicLine(PublicOf(seedKey('h')), "") + "\n");
  auto c2 = ClientWith(DialLoopback(first.Port()), opts(true));
  ASSERT_TRUE(c2) << "strict with the pin in place: " << c2.error().Message();

  TestServer other(seedKey('o'), b64(client));
  auto c3 = ClientWith(DialLoopback(other.Port()), opts());
  ASSERT_FALSE(c3);
  EXPECT_TRUE(c3.error().Is(ErrHostKeyChanged)) << c3.error().Message();
  EXPECT_EQ(other.Logins(), 0) << "no login to a server whose key is wrong";
  EXPECT_EQ(base::ReadWholeFile(pins)->size(),
            16 + PublicLine(PublicOf(seedKey('h')), "").size() + 1)
      << "the pin is never replaced";
}

TEST_F(Fixture, RefusesWithoutAPinWhenStrictOrWithoutPinFile) {
  TestServer server(seedKey('h'), b64(client));
  auto strict = ClientWith(DialLoopback(server.Port()), opts(true));
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().Is(ErrHostKeyChanged)) << strict.error().Message();
  EXPECT_FALSE(base::ReadWholeFile(pins)) << "known_hosts stays unchanged";
  Options none = opts();
  none.KnownHosts.Path = "-";
  auto dash = ClientWith(DialLoopback(server.Port()), none);
  ASSERT_FALSE(dash);
  EXPECT_TRUE(dash.error().Is(ErrHostKeyChanged)) << dash.error().Message();
}

TEST_F(Fixture, UnknownClientKeyIsNotAccepted) {
  TestServer server(seedKey('h'), b64(seedKey('z')));
  auto c = ClientWith(DialLoopback(server.Port()), opts());
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(ErrKeyNotAccepted)) << c.error().Message();
}

TEST_F(Fixture, SilentListenerIsUnreachableAfterTheStallLimit) {
  auto ln = std::move(*p2p::net::Listener::ListenTCP("127.0.0.1", 0));
  std::shared_ptr<p2p::net::SocketConn> held;
  std::thread acceptor([&] { held = *ln->Accept(); });
  auto start = base::Clock::now();
  auto c = ClientWith(DialLoopback(ln->Port()), opts(false, fast()));
  auto took = base::Clock::now() - start;
  acceptor.join();
  ASSERT_FALSE(c);
  EXPECT_TRUE(IsUnreachable(c.error())) << c.error().Message();
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 1400ms) << "closed by the stall limit, before the cap";
}

TEST_F(Fixture, TricklingHandshakeIsClosedAtTheCap) {
  auto ln = std::move(*p2p::net::Listener::ListenTCP("127.0.0.1", 0));
  base::Signal stop;
  std::thread trickler([&] {
    auto conn = *ln->Accept();
    std::string banner = "SSH-2.0-";
    for (size_t i = 0; !stop.WaitFor(100ms); ++i) {
      (void)conn->Write(i < banner.size() ? banner.substr(i, 1) : std::string("x"));
    }
  });
  auto start = base::Clock::now();
  auto c = ClientWith(DialLoopback(ln->Port()), opts(false, fast()));
  auto took = base::Clock::now() - start;
  stop.Close();
  trickler.join();
  ASSERT_FALSE(c);
  EXPECT_TRUE(IsUnreachable(c.error())) << c.error().Message();
  EXPECT_GE(took, 1500ms);
}

TEST_F(Fixture, ExecCarriesStdinToStdoutKeepsStderrApartAndHalfCloses) {
  TestServer server(seedKey('h'), b64(client));
  auto c = ClientWith(DialLoopback(server.Port()), opts());
  ASSERT_TRUE(c) << c.error().Message();
  auto hello = OpenExec(**c, "hello");
  ASSERT_TRUE(hello) << hello.error().Message();
  EXPECT_EQ(readAll(**hello), "out");
  for (int round = 0; round < 3; ++round) {
    auto echo = OpenExec(**c, "echo");
    ASSERT_TRUE(echo) << echo.error().Message();
    std::string big(300 * 1024, 'q');
    big[1000] = 'r';
    std::thread writer([&] {
      EXPECT_TRUE((*echo)->Write(big));
      EXPECT_TRUE((*echo)->CloseWrite());
    });
    EXPECT_EQ(readAll(**echo), big) << "the reply flows back after our half-close";
    writer.join();
  }
  EXPECT_EQ(server.Logins(), 1) << "one login carries every channel";
}

TEST_F(Fixture, RefusedExecIsExecRefusedAndTheClientLives) {
  TestServer server(seedKey('h'), b64(client));
  auto c = ClientWith(DialLoopback(server.Port()), opts());
  ASSERT_TRUE(c);
  // The false answer alone, and the answer read together with the server's close of the channel.
  for (const char* refusal : {"refuse", "refuse-close"}) {
    auto r = OpenExec(**c, refusal);
    ASSERT_FALSE(r) << refusal;
    EXPECT_TRUE(r.error().Is(ErrExecRefused)) << refusal << ": " << r.error().Message();
    auto next = OpenExec(**c, "hello");
    ASSERT_TRUE(next) << refusal << ": " << next.error().Message();
    EXPECT_EQ(readAll(**next), "out") << refusal;
  }
}

// The sockets this process holds, where the system lists a process's descriptors as links
// (standard input and output are always among them).
std::optional<int> openSockets() {
  std::error_code ec;
  std::filesystem::directory_iterator dir("/proc/self/fd", ec);
  if (ec) return std::nullopt;
  int links = 0, sockets = 0;
  for (const auto& entry : dir) {
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec) continue;
    ++links;
    if (target.string().starts_with("socket:")) ++sockets;
  }
  if (links == 0) return std::nullopt;
  return sockets;
}

TEST_F(Fixture, AnEndedClientLeavesNoSocketOpen) {
  if (!openSockets()) GTEST_SKIP() << "no list of this process's descriptors";
  for (bool serverDrops : {false, true}) {
    auto before = openSockets();
    {
      TestServer server(seedKey('h'), b64(client));
      auto c = ClientWith(DialLoopback(server.Port()), opts());
      ASSERT_TRUE(c) << c.error().Message();
      if (serverDrops) {
        auto ch = OpenExec(**c, "die");
        ASSERT_TRUE(ch) << ch.error().Message();
        readAll(**ch);
      } else {
        (*c)->Close();
      }
      ASSERT_TRUE((*c)->Done().WaitFor(5s));
    }
    EXPECT_EQ(openSockets(), before) << (serverDrops ? "dropped by the server" : "closed by us");
  }
}

TEST_F(Fixture, ConnectionDyingUnderAChannelIsAReadError) {
  TestServer server(seedKey('h'), b64(client));
  auto c = ClientWith(DialLoopback(server.Port()), opts());
  ASSERT_TRUE(c);
  auto ch = OpenExec(**c, "die");
  ASSERT_TRUE(ch) << ch.error().Message();
  std::string got = readAll(**ch);
  EXPECT_EQ(got, "partial<error: ssh: connection lost>");
  EXPECT_TRUE((*c)->Done().WaitFor(2s));
  auto after = OpenExec(**c, "hello");
  ASSERT_FALSE(after);
}

TEST_F(Fixture, QuietChannelOpenTimesOutAndDropsTheConnection) {
  TestServer server(seedKey('h'), b64(client), /*hangOpen=*/true);
  auto c = ClientWith(DialLoopback(server.Port()), opts(false, fast()));
  ASSERT_TRUE(c);
  auto start = base::Clock::now();
  auto r = OpenExec(**c, "hello");
  auto took = base::Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrChannelOpenTimeout)) << r.error().Message();
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 1900ms) << "a silent connection does not wait for the cap";
  EXPECT_TRUE((*c)->Done().WaitFor(2s)) << "the wedged connection is closed";
}

TEST(AwaitOpen, QuietConnectionGivesUpEarlyBusyOneWaitsForTheCap) {
  Limits lim = fast();  // quiet 400 ms, cap 2 s, re-arm 50 ms
  struct Case {
    std::string name;
    bool busy;  // the connection keeps receiving
    std::optional<std::chrono::milliseconds> resultAt;
    bool wantResult;
    std::chrono::milliseconds atLeast, below;
  } cases[] = {
      {"silent, nothing comes", false, {}, false, 400ms, 900ms},
      {"busy, nothing comes", true, {}, false, 2000ms, 2600ms},
      {"busy, the answer comes after the first wait", true, 700ms, true, 700ms, 1200ms},
      {"silent, the answer comes in time", false, 200ms, true, 200ms, 400ms},
  };
  for (const auto& c : cases) {
    OpenAttempt a;
    auto start = base::Clock::now();
    std::thread late;
    if (c.resultAt) {
      late = std::thread([&] {
        std::this_thread::sleep_for(*c.resultAt);
        a.result.Push(std::make_shared<ChanState>());
      });
    }
    auto w = awaitOpen(a, lim, start, [&]() -> base::Clock::duration {
      return c.busy ? base::Clock::duration(10ms) : base::Clock::now() - start;
    });
    auto took = base::Clock::now() - start;
    if (late.joinable()) late.join();
    EXPECT_EQ(w.result.has_value(), c.wantResult) << c.name;
    EXPECT_GE(took, c.atLeast) << c.name;
    EXPECT_LT(took, c.below) << c.name;
  }
}

}  // namespace
}  // namespace halvorn::sshdial
