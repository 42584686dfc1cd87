#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <thread>

#include "p2p/turn/turn.h"

namespace halvorn::p2p::turn {
namespace {

using namespace std::chrono_literals;

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "s3cret";

stun::Message reply(const stun::Message& req, uint16_t type) {
  stun::Message m;
  m.Type = type;
  m.TxID = req.TxID;
  return m;
}

stun::Message errorReply(const stun::Message& req, int code, const char* realm, const char* nonce) {
  auto m = reply(req, static_cast<uint16_t>(req.Type | 0x0110));
  std::string v("\0\0", 2);
  v.push_back(static_cast<char>(code / 100));
  v.push_back(static_cast<char>(code % 100));
  m.Add(kAttrErrorCode, v);
  if (realm) m.AddString(kAttrRealm, realm);
  if (nonce) m.AddString(kAttrNonce, nonce);
  return m;
}

stun::Message allocateSuccess(const stun::Message& req, bool lifetime = true,
                              bool addresses = true) {
  auto m = reply(req, 0x0103);
  if (addresses) {
    m.AddXorAddress(kAttrXorRelayedAddress, "127.0.0.1", 50000);
    m.AddXorAddress(kAttrXorMappedAddress, "127.0.0.1", 40000);
  }
  if (lifetime) m.AddU32(kAttrLifetime, 300);
  return m;
}

// A scripted TURN server on loopback: every request on every connection goes to `answer`,
// which returns the bytes to write back (possibly nothing).
class FakeServer {
 public:
  using Answer = std::function<std::string(const stun::Message& req, int conn)>;
  explicit FakeServer(Answer answer) : answer_(std::move(answer)) {
    auto l = net::Listener::ListenTCP("127.0.0.1", 0);
    EXPECT_TRUE(l);
    listener_ = std::move(*l);
    acceptor_ = std::thread([this] {
      for (int index = 0;; ++index) {
        auto c = listener_->Accept();
        if (!c) return;
        std::lock_guard lock(mu_);
        conns_.push_back(*c);
        servers_.emplace_back([this, conn = *c, index] { serve(conn, index); });
      }
    });
  }
  ~FakeServer() {
    listener_->Close();
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (auto& c : conns_) c->Close();
    for (auto& t : servers_) t.join();
  }
  int Port() const { return listener_->Port(); }
  std::vector<stun::Message> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve(std::shared_ptr<net::SocketConn> conn, int index) {
    Framer framer(conn);
    while (true) {
      auto m = framer.Read(Clock::now() + 30s);
      if (!m) return;
      {
        std::lock_guard lock(mu_);
        requests_.push_back(*m);
      }
      auto out = answer_(*m, index);
      if (!out.empty() && !conn->Write(out).status) return;
    }
  }

  Answer answer_;
  std::unique_ptr<net::Listener> listener_;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::shared_ptr<net::SocketConn>> conns_;
  std::vector<std::thread> servers_;
  std::vector<stun::Message> requests_;
};

std::shared_ptr<Client> connected(FakeServer& server) {
  auto c = NewClient("127.0.0.1", server.Port(), false, kUser, kPassword);
  EXPECT_TRUE(c->Connect(5s));
  return c;
}

// Checks MESSAGE-INTEGRITY of a received request against the long-term key for `realm`.
bool signedWith(const stun::Message& req, const std::string& realm) {
  if (req.Attrs.empty() || req.Attrs.back().Type != kAttrMessageIntegrity) return false;
  stun::Message copy = req;
  copy.Attrs.pop_back();
  copy.Sign(stun::LongTermKey(kUser, realm, kPassword));
  return copy.Attrs.back().Value == req.Attrs.back().Value;
}

TEST(TransactTest, AnsweredChallengeIsSentAgainSignedOnce) {
  FakeServer server([](const stun::Message& req, int) {
    if (!req.Attr(kAttrMessageIntegrity)) {
      return errorReply(req, 401, "relay.test", "n1").Encode();
    }
    return allocateSuccess(req).Encode();
  });
  auto c = connected(server);
  auto a = c->AllocateTCP(2s);
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->relayed, (stun::Address{"127.0.0.1", 50000}));
  EXPECT_EQ(a->mapped, (stun::Address{"127.0.0.1", 40000}));
  EXPECT_EQ(a->lifetime, 300u);
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].TxID, reqs[1].TxID);
  EXPECT_EQ(reqs[0].Attrs.size(), 1u);  // REQUESTED-TRANSPORT only
  EXPECT_EQ(reqs[0].String(kAttrRequestedTransport), std::string("\x06\0\0\0", 4));
  std::vector<uint16_t> types;
  for (const auto& at : reqs[1].Attrs) types.push_back(at.Type);
  EXPECT_EQ(types, (std::vector<uint16_t>{kAttrRequestedTransport, kAttrUsername, kAttrRealm,
                                          kAttrNonce, kAttrMessageIntegrity}));
  EXPECT_EQ(reqs[1].String(kAttrUsername), kUser);
  EXPECT_EQ(reqs[1].String(kAttrNonce), "n1");
  EXPECT_TRUE(signedWith(reqs[1], "relay.test"));
  // The key stays: a later request is signed from the start.
  EXPECT_EQ(c->Refresh(2s), 300u);
  auto later = server.Requests();
  ASSERT_EQ(later.size(), 3u);
  EXPECT_TRUE(signedWith(later[2], "relay.test"));
}

TEST(TransactTest, ChallengeRules) {
  struct Case {
    const char* name;
    // Answers the n-th request (0-based) on the control connection.
    std::function<stun::Message(const stun::Message&, int n)> answer;
    std::string error;  // expected AllocateTCP error text; empty: success
    size_t requests;
    std::string realmOfLast;  // the realm the last request was signed for
  };
  const Case cases[] = {
      {"401 to a signed request is not retried",
       [](const stun::Message& r, int) { return errorReply(r, 401, "relay.test", "n"); },
       "turn: allocate refused (401)", 2, "relay.test"},
      {"401 without REALM and nothing stored is returned",
       [](const stun::Message& r, int) { return errorReply(r, 401, nullptr, "n"); },
       "turn: allocate refused (401)", 1, ""},
      {"challenge without NONCE is returned",
       [](const stun::Message& r, int) { return errorReply(r, 401, "relay.test", nullptr); },
       "turn: allocate refused (401)", 1, ""},
      {"438 without REALM reuses the stored realm with the new nonce",
       [](const stun::Message& r, int n) {
         if (n == 0) return errorReply(r, 401, "relay.test", "n1");
         if (n == 1) return errorReply(r, 438, nullptr, "n2");
         return allocateSuccess(r);
       },
       "", 3, "relay.test"},
      {"a challenge naming a new realm replaces the key",
       [](const stun::Message& r, int n) {
         if (n == 0) return errorReply(r, 401, "one.test", "n1");
         if (n == 1) return errorReply(r, 438, "two.test", "n2");
         return allocateSuccess(r);
       },
       "", 3, "two.test"},
      {"three challenges in a row fail",
       [](const stun::Message& r, int n) {
         if (n == 0) return errorReply(r, 401, "relay.test", "n1");
         return errorReply(r, 438, nullptr, "again");
       },
       "turn: authentication failed", 3, "relay.test"},
      {"an error response that is no challenge is returned",
       [](const stun::Message& r, int) { return errorReply(r, 486, nullptr, nullptr); },
       "turn: allocate refused (486)", 1, ""},
      {"an error response without ERROR-CODE reads as 0",
       [](const stun::Message& r, int) { return reply(r, 0x0113); }, "turn: allocate refused (0)",
       1, ""},
      {"success without addresses",
       [](const stun::Message& r, int) { return allocateSuccess(r, true, false); },
       "turn: allocate response without addresses", 1, ""},
  };
  for (const auto& c : cases) {
    std::atomic<int> n{0};
    FakeServer server([&](const stun::Message& r, int) { return c.answer(r, n++).Encode(); });
    auto client = connected(server);
    auto a = client->AllocateTCP(2s);
    EXPECT_EQ(a.has_value(), c.error.empty()) << c.name;
    if (!a) {
      EXPECT_EQ(a.error().Message(), c.error) << c.name;
    }
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), c.requests) << c.name;
    if (!c.realmOfLast.empty()) {
      EXPECT_TRUE(signedWith(reqs.back(), c.realmOfLast)) << c.name;
      EXPECT_EQ(reqs.back().String(kAttrRealm), c.realmOfLast) << c.name;
    }
  }
}

TEST(TransactTest, QueuesIndicationsAndSkipsForeignTransactions) {
  FakeServer server([](const stun::Message& req, int) {
    if (req.Type == kAllocateRequest) {
      auto ind = stun::New(kConnectionAttemptIndication);
      ind.AddU32(kAttrConnectionID, 77);
      auto foreign = allocateSuccess(req);
      foreign.TxID[0] ^= 0xFF;
      return ind.Encode() + foreign.Encode() + allocateSuccess(req, false).Encode();
    }
    auto foreign = reply(req, 0x0104);
    foreign.TxID[0] ^= 0xFF;
    return foreign.Encode();  // the Refresh never gets its own answer
  });
  auto c = connected(server);
  auto a = c->AllocateTCP(2s);
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->lifetime, kDefaultLifetime);
  // The indication that came first is handed out without reading the connection.
  auto ev = c->ReadEvent(50ms);
  ASSERT_TRUE(ev) << ev.error().Message();
  EXPECT_EQ(ev->Type, kConnectionAttemptIndication);
  EXPECT_EQ(ev->U32(kAttrConnectionID), 77u);
  auto none = c->ReadEvent(100ms);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(errTimedOut));
  EXPECT_FALSE(c->Refresh(300ms));
}

TEST(ClientTest, PermissionsRefreshAndClosedConnections) {
  FakeServer server([](const stun::Message& req, int) {
    if (req.Type == kCreatePermissionRequest) {
      auto peer = req.XorAddress(kAttrXorPeerAddress);
      bool ok = peer && peer->ip == "127.0.0.1" && peer->port == 0;
      return (ok ? reply(req, 0x0108) : errorReply(req, 403, nullptr, nullptr)).Encode();
    }
    auto m = reply(req, 0x0104);
    m.AddU32(kAttrLifetime, 120);
    return m.Encode();
  });
  auto c = NewClient("127.0.0.1", server.Port(), false, kUser, kPassword);
  auto closed = c->ReadEvent(10ms);
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().Is(base::ErrClosed));
  EXPECT_FALSE(c->CreatePermission("127.0.0.1", 1s));  // not connected yet
  ASSERT_TRUE(c->Connect(5s));
  ASSERT_TRUE(c->Connect(5s));  // already open: nothing happens
  EXPECT_TRUE(c->CreatePermission("127.0.0.1", 2s));
  EXPECT_FALSE(c->CreatePermission("::1", 2s));
  EXPECT_FALSE(c->CreatePermission("not-an-ip", 2s));
  EXPECT_EQ(c->Refresh(2s), 120u);
  EXPECT_EQ(server.Requests().size(), 3u);  // nothing went out for "not-an-ip"
  c->Close();
  c->Close();
  EXPECT_FALSE(c->Refresh(1s));
  auto after = c->AllocateTCP(1s);
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().Is(base::ErrClosed));
}

TEST(ClientTest, CloseWakesAWaitingReadEvent) {
  FakeServer server([](const stun::Message&, int) { return std::string(); });
  auto c = connected(server);
  auto ev = std::async(std::launch::async, [&] { return c->ReadEvent(30s); });
  std::this_thread::sleep_for(50ms);
  c->Close();
  ASSERT_EQ(ev.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(ev.get());
}

TEST(ClientTest, BindDataConnectionHandsOverThePeerBytesUntouched) {
  FakeServer server([](const stun::Message& req, int) {
    if (req.Type != kConnectionBindRequest) return std::string();
    if (req.U32(kAttrConnectionID) == 9) {
      return errorReply(req, 446, nullptr, nullptr).Encode();
    }
    // The peer's first bytes follow the response in the same write.
    return reply(req, 0x010B).Encode() + "peer bytes";
  });
  auto c = connected(server);
  auto data = c->BindDataConnection(42, 2s);
  ASSERT_TRUE(data) << data.error().Message();
  std::string got;
  char buf[64];
  (*data)->SetReadDeadline(Clock::now() + 5s);
  while (got.size() < 10) {
    auto n = (*data)->Read(buf);
    ASSERT_TRUE(n && *n > 0);
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "peer bytes");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].U32(kAttrConnectionID), 42u);
  auto refused = c->BindDataConnection(9, 2s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "turn: ConnectionBind refused (446)");
  (*data)->Close();
}

// A socket pair with a Framer on one end and raw writes on the other.
struct FramerPair {
  std::shared_ptr<net::SocketConn> reader, writer;
};

FramerPair framerPair() {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  return {net::SocketConn::Adopt(base::Fd(sv[0])), net::SocketConn::Adopt(base::Fd(sv[1]))};
}

TEST(FramerTest, ReadsOneWholeMessageAtATime) {
  auto [r, w] = framerPair();
  Framer f(r);
  auto one = stun::New(kBindingRequest);
  one.AddString(kAttrUsername, "first");
  auto two = stun::New(kRefreshRequest);
  const std::string wire = one.Encode();
  // A header announcing more than arrives before the deadline: timed out, bytes kept.
  ASSERT_TRUE(w->Write(wire.substr(0, 7)).status);
  auto early = f.Read(Clock::now() + 50ms);
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().Is(errTimedOut));
  ASSERT_TRUE(w->Write(wire.substr(7, 20)).status);
  EXPECT_FALSE(f.Read(Clock::now() + 50ms));
  ASSERT_TRUE(w->Write(wire.substr(27) + two.Encode() + "tail").status);
  auto m1 = f.Read(Clock::now() + 1s);
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->String(kAttrUsername), "first");
  auto m2 = f.Read(Clock::now() + 1s);
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->TxID, two.TxID);
  // Nothing past the second message was taken from the stream.
  char buf[16];
  r->SetReadDeadline(Clock::now() + 1s);
  auto n = r->Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "tail");
}

TEST(FramerTest, ErrorsOfTheStream) {
  {
    auto [r, w] = framerPair();
    Framer f(r);
    // A header of length 0 without the magic cookie.
    ASSERT_TRUE(w->Write(std::string("\x00\x01\x00\x00", 4) + std::string(16, 'x')).status);
    auto bad = f.Read(Clock::now() + 1s);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), "turn: bad STUN framing");
  }
  {
    auto [r, w] = framerPair();
    Framer f(r);
    w->Close();
    auto eof = f.Read(Clock::now() + 1s);
    ASSERT_FALSE(eof);
    EXPECT_FALSE(eof.error().Is(errTimedOut));
  }
}

// A STUN server on UDP that answers Binding requests from the `answerFrom`-th one on, and
// records when each arrived.
class UDPBinding {
 public:
  explicit UDPBinding(int answerFrom, int port = 0) {
    fd_ = base::Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    timeval tv{0, 100000};
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this, answerFrom] {
      while (!stop_) {
        char buf[1500];
        sockaddr_storage from{};
        socklen_t fl = sizeof from;
        auto n = ::recvfrom(fd_.Get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n <= 0) continue;
        auto req = stun::Decode(std::string_view(buf, static_cast<size_t>(n)));
        if (!req) continue;
        {
          std::lock_guard lock(mu_);
          arrivals_.push_back(Clock::now());
          txids_.push_back(req->TxID);
          if (static_cast<int>(arrivals_.size()) <= answerFrom) continue;
        }
        auto m = reply(*req, 0x0101);
        m.AddXorAddress(kAttrXorMappedAddress, "127.0.0.1", 31337);
        auto out = m.Encode();
        ::sendto(fd_.Get(), out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
      }
    });
  }
  ~UDPBinding() {
    stop_ = true;
    thread_.join();
  }
  int Port() const { return port_; }
  std::vector<Clock::time_point> Arrivals() {
    std::lock_guard lock(mu_);
    return arrivals_;
  }
  std::vector<stun::TxID> TxIDs() {
    std::lock_guard lock(mu_);
    return txids_;
  }

 private:
  base::Fd fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Clock::time_point> arrivals_;
  std::vector<stun::TxID> txids_;
};

TEST(PublicAddressTest, OverTCPFirst) {
  FakeServer server([](const stun::Message& req, int) {
    auto m = reply(req, 0x0101);
    m.AddXorAddress(kAttrXorMappedAddress, "127.0.0.1", 4242);
    return m.Encode();
  });
  auto a = PublicAddress("127.0.0.1", server.Port(), 4s);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (stun::Address{"127.0.0.1", 4242}));
  EXPECT_EQ(server.Requests().at(0).Type, kBindingRequest);
  EXPECT_TRUE(server.Requests().at(0).Attrs.empty());
}

TEST(PublicAddressTest, FallsBackToUDPAfterHalfTheTime) {
  // TCP accepts but never answers; UDP on the same port number answers at once.
  FakeServer silent([](const stun::Message&, int) { return std::string(); });
  UDPBinding udp(0, silent.Port());
  auto start = Clock::now();
  auto a = PublicAddress("127.0.0.1", silent.Port(), 4s);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (stun::Address{"127.0.0.1", 31337}));
  auto times = udp.Arrivals();
  ASSERT_EQ(times.size(), 1u);
  EXPECT_GE(times[0] - start, 1900ms);  // TCP had its half of the time first
  EXPECT_EQ(silent.Requests().size(), 1u);
}

TEST(PublicAddressTest, UDPResendsWithADoublingTimeout) {
  UDPBinding udp(2);  // answers the third request
  auto a = BindingUDP("127.0.0.1", udp.Port(), Clock::now() + 5s);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (stun::Address{"127.0.0.1", 31337}));
  auto times = udp.Arrivals();
  ASSERT_EQ(times.size(), 3u);
  EXPECT_GE(times[1] - times[0], 450ms);  // 500 ms
  EXPECT_GE(times[2] - times[1], 950ms);  // then 1 s
  auto ids = udp.TxIDs();                 // a retransmission, not a new transaction
  EXPECT_TRUE(ids[0] == ids[1] && ids[1] == ids[2]);
  // Nobody listening: the connected socket hears the refusal and gives up.
  FakeServer tcpOnly([](const stun::Message&, int) { return std::string(); });
  EXPECT_FALSE(BindingUDP("127.0.0.1", tcpOnly.Port(), Clock::now() + 3s));
}

}  // namespace
}  // namespace halvorn::p2p::turn
