#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "base/tempdir_test.h"
#include "p2p/net/net.h"

namespace halvorn::p2p::net {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

base::Context within(Clock::duration d) { return base::Context::Background().WithTimeout(d); }

// A connected pair over loopback TCP: the dialled side and the accepted side.
struct Pair {
  std::shared_ptr<SocketConn> client, server;
};

Pair tcpPair() {
  auto l = Listener::ListenTCP("127.0.0.1", 0);
  EXPECT_TRUE(l) << l.error().Message();
  auto accepted = std::async(std::launch::async, [&] { return (*l)->Accept(); });
  auto c = DialTCP(within(5s), "127.0.0.1", (*l)->Port());
  EXPECT_TRUE(c) << c.error().Message();
  auto s = accepted.get();
  EXPECT_TRUE(s);
  return {*c, *s};
}

std::string readAll(Conn& c) {
  std::string out;
  char buf[4096];
  c.SetReadDeadline(Clock::now() + 10s);
  while (true) {
    auto n = c.Read(buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

bool fdOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(SocketConnTest, CarriesBytesAndHalfCloses) {
  auto [c, s] = tcpPair();
  EXPECT_TRUE(c->IsTCP());
  EXPECT_EQ(c->RemoteAddr().port, s->LocalAddr().port);
  EXPECT_EQ(c->LocalAddr().ip, "127.0.0.1");
  ASSERT_TRUE(c->Write("ping").status);
  ASSERT_TRUE(c->CloseWrite());
  EXPECT_EQ(readAll(*s), "ping");        // the server sees the end of the stream...
  ASSERT_TRUE(s->Write("pong").status);  // ...and can still answer
  s->Close();
  EXPECT_EQ(readAll(*c), "pong");
}

TEST(SocketConnTest, DeadlinesEndReadsAndWritesWithTheTimeoutError) {
  auto [c, s] = tcpPair();
  char buf[16];
  c->SetReadDeadline(Clock::now() + 50ms);
  auto r = c->Read(buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::ErrTimeout));
  int small = 4096;
  c->Control([&](int fd) { ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small); });
  s->Control([&](int fd) { ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small); });
  const std::string big(8 << 20, 'x');
  c->SetWriteDeadline(Clock::now() + 200ms);
  auto w = c->Write(big);
  ASSERT_FALSE(w.status);
  EXPECT_TRUE(w.status.error().Is(base::ErrTimeout));
  EXPECT_GT(w.n, 0u);  // what went out before the deadline is counted
  EXPECT_LT(w.n, size_t{8} << 20);
  c->SetReadDeadline(std::nullopt);
  c->SetWriteDeadline(std::nullopt);
  // A past deadline fails at once; clearing it makes the connection usable again.
  ASSERT_TRUE(s->Write("z").status);
  c->SetReadDeadline(Clock::now() - 1s);
  EXPECT_FALSE(c->Read(buf));
  c->SetReadDeadline(std::nullopt);
  auto n = c->Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "z");
}

TEST(SocketConnTest, CloseFromAnotherThreadWakesReaderAndWriterThenClosesTheDescriptor) {
  auto [c, s] = tcpPair();
  int fd = -1;
  c->Control([&](int f) { fd = f; });
  int small = 4096;
  s->Control([&](int f) { ::setsockopt(f, SOL_SOCKET, SO_RCVBUF, &small, sizeof small); });
  auto reader = std::async(std::launch::async, [&] {
    char buf[16];
    return c->Read(buf);
  });
  auto writer =
      std::async(std::launch::async, [&] { return c->Write(std::string(32 << 20, 'x')); });
  std::this_thread::sleep_for(100ms);  // let both block
  EXPECT_EQ(reader.wait_for(0s), std::future_status::timeout);
  c->Close();
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
  auto r = reader.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::ErrClosed));
  auto w = writer.get();
  ASSERT_FALSE(w.status);
  EXPECT_TRUE(w.status.error().Is(base::ErrClosed));
  EXPECT_FALSE(fdOpen(fd));
  EXPECT_FALSE(c->Control([](int) {}));
  EXPECT_TRUE(c->CloseWrite().error().Is(base::ErrClosed));
  c->Close();  // a second Close does nothing
}

TEST(SocketConnTest, ABoundContextEndsBlockedCalls) {
  auto [c, s] = tcpPair();
  auto ctx = base::Context::Background().WithCancel();
  c->SetContext(ctx);
  auto reader = std::async(std::launch::async, [&] {
    char buf[16];
    return c->Read(buf);
  });
  std::this_thread::sleep_for(50ms);
  ctx.Cancel();
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  auto r = reader.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::ErrCanceled));
}

TEST(DialTest, FailsCleanlyAndWithinTheContext) {
  // A port nobody listens on: refused at once.
  auto l = Listener::ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l);
  int closedPort = (*l)->Port();
  (*l)->Close();
  l->reset();
  auto refused = DialTCP(within(5s), "127.0.0.1", closedPort);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("dial tcp 127.0.0.1:"), std::string::npos);
  EXPECT_NE(refused.error().Message().find("refused"), std::string::npos);

  // A listener whose backlog is full drops SYNs, so the connect hangs until the deadline.
  base::Fd full(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(full.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(full.Get(), 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(full.Get(), reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  std::vector<std::shared_ptr<SocketConn>> fillers;
  for (int i = 0; i < 4; ++i) {
    auto f = DialTCP(within(200ms), "127.0.0.1", port);
    if (f) fillers.push_back(*f);
  }
  auto start = Clock::now();
  auto timedOut = DialTCP(within(300ms), "127.0.0.1", port);
  auto took = Clock::now() - start;
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(timedOut.error().Is(base::ErrDeadlineExceeded) ||
              timedOut.error().Is(base::ErrTimeout))
      << timedOut.error().Message();
  EXPECT_LT(took, 5s);

  auto badPort = DialTCP(within(1s), "127.0.0.1", 70000);
  EXPECT_FALSE(badPort);
}

TEST(LookupTest, LiteralsPassNamesResolveGarbageFails) {
  struct Case {
    std::string host;
    bool ok;
    std::string expectFirst;
  };
  const Case cases[] = {
      {"127.0.0.1", true, "127.0.0.1"},
      {"::1", true, "::1"},
      {"localhost", true, ""},
      {"no-such-host.invalid", false, ""},
  };
  for (const auto& c : cases) {
    auto got = LookupHost(within(10s), c.host);
    EXPECT_EQ(got.has_value(), c.ok) << c.host;
    if (got && !c.expectFirst.empty()) {
      ASSERT_EQ(got->size(), 1u);
      EXPECT_EQ(got->front(), c.expectFirst);
    }
  }
  EXPECT_EQ(JoinHostPort("2001:db8::1", 3478), "[2001:db8::1]:3478");
  EXPECT_EQ(JoinHostPort("relay.test", 443), "relay.test:443");
}

// A throw-away certificate for "relay.test" and 127.0.0.1, and a TLS echo server for it.
class TLSConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::IgnoreSigpipe();
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-subj /CN=relay.test -addext subjectAltName=DNS:relay.test,IP:127.0.0.1 -keyout " +
        (dir_ / "key.pem").string() + " -out " + cert() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    server_ = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_use_certificate_file(server_, cert().c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(server_, (dir_ / "key.pem").c_str(), SSL_FILETYPE_PEM),
              1);
  }
  void TearDown() override {
    if (serverThread_.joinable()) serverThread_.join();
    SSL_CTX_free(server_);
  }
  std::string cert() const { return (dir_ / "cert.pem").string(); }

  // Serves one connection on `fd` (blocking): echoes until the client's close_notify, then
  // sends "bye" and its own close_notify.
  void serveEcho(int fd) {
    serverThread_ = std::thread([this, fd] {
      SSL* s = SSL_new(server_);
      SSL_set_fd(s, fd);
      if (SSL_accept(s) == 1) {
        char buf[65536];
        int n;
        while ((n = SSL_read(s, buf, sizeof buf)) > 0) {
          if (SSL_write(s, buf, n) <= 0) break;
        }
        if (SSL_get_error(s, n) == SSL_ERROR_ZERO_RETURN) {
          SSL_write(s, "bye", 3);
          SSL_shutdown(s);
        }
      }
      SSL_free(s);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    });
  }

  // A TLS client over a socket pair whose other end the echo server holds.
  base::Result<std::shared_ptr<TLSConn>> connect(const std::string& host, bool trust) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    serveEcho(sv[1]);
    TLSClientOptions options;
    if (trust) options.extraCAFile = cert();
    return ClientTLS(within(60s), SocketConn::Adopt(base::Fd(sv[0])), host, options);
  }

  const base::TempDir folder_{"halvorn-tlsconn"};
  const fs::path dir_ = folder_.Path();
  SSL_CTX* server_ = nullptr;
  std::thread serverThread_;
};

TEST_F(TLSConnTest, VerifiesTheServer) {
  struct Case {
    const char* name;
    std::string host;
    bool trust;
    bool ok;
  };
  const Case cases[] = {
      {"trusted root and name", "relay.test", true, true},
      {"trusted root, wrong name", "other.test", true, false},
      {"untrusted root", "relay.test", false, false},
  };
  for (const auto& c : cases) {
    auto conn = connect(c.host, c.trust);
    EXPECT_EQ(conn.has_value(), c.ok) << c.name;
    if (!conn) {
      EXPECT_NE(conn.error().Message().find("tls: handshake"), std::string::npos) << c.name;
    } else {
      (*conn)->Close();
    }
    serverThread_.join();
  }
}

TEST_F(TLSConnTest, ReadsAndWritesAtOnceAndHalfClosesWithCloseNotify) {
  auto conn = connect("relay.test", true);
  ASSERT_TRUE(conn) << conn.error().Message();
  auto& c = **conn;
  EXPECT_NE(c.Inner(), nullptr);
  // One thread writes 4 MiB while another reads the echo: the two share one SSL object.
  const std::string payload(4 << 20, 'q');
  auto writer = std::async(std::launch::async, [&] {
    c.SetWriteDeadline(Clock::now() + 20s);
    auto w = c.Write(payload);
    EXPECT_TRUE(w.status);
    EXPECT_EQ(w.n, payload.size());
    return c.CloseWrite();
  });
  std::string got = readAll(c);
  ASSERT_TRUE(writer.get());
  // Everything echoed arrives, then what the server sent after seeing close_notify.
  EXPECT_EQ(got.size(), payload.size() + 3);
  EXPECT_EQ(got.substr(payload.size()), "bye");
  auto after = c.Write("late");
  EXPECT_FALSE(after.status);
}

TEST_F(TLSConnTest, CloseWakesABlockedReader) {
  auto conn = connect("relay.test", true);
  ASSERT_TRUE(conn);
  auto reader = std::async(std::launch::async, [&] {
    char buf[16];
    return (*conn)->Read(buf);
  });
  std::this_thread::sleep_for(50ms);
  (*conn)->Close();
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  auto r = reader.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::ErrClosed));
}

}  // namespace
}  // namespace halvorn::p2p::net
