#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/tempdir_test.h"
#include "p2p/net/tls.h"

namespace halvorn::p2p::net {
namespace {

namespace fs = std::filesystem;

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// A throw-away certificate for "relay.test" and 127.0.0.1, made by the openssl tool.
class TLSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);  // a refused handshake closes under the other side's write
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-subj /CN=relay.test -addext subjectAltName=DNS:relay.test,IP:127.0.0.1 "
        "-keyout " +
        key() + " -out " + cert() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string cert() const { return (dir_ / "cert.pem").string(); }
  std::string key() const { return (dir_ / "key.pem").string(); }

  // Runs one handshake over a socket pair; true when the client accepted the server.
  bool handshake(const TLSClientOptions& options, const std::string& host) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::unique_ptr<SSL_CTX, CtxFree> server(SSL_CTX_new(TLS_server_method()));
    EXPECT_EQ(SSL_CTX_use_certificate_file(server.get(), cert().c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(server.get(), key().c_str(), SSL_FILETYPE_PEM), 1);
    std::thread serverSide([&] {
      std::unique_ptr<SSL, SslFree> s(SSL_new(server.get()));
      SSL_set_fd(s.get(), sv[1]);
      SSL_accept(s.get());
      shutdown(sv[1], SHUT_RDWR);
    });
    std::unique_ptr<SSL_CTX, CtxFree> client(SSL_CTX_new(TLS_client_method()));
    bool ok = ConfigureClientTLS(client.get(), options).has_value();
    std::unique_ptr<SSL, SslFree> c(SSL_new(client.get()));
    ok = ok && ConfigureClientTLSConn(c.get(), host).has_value();
    SSL_set_fd(c.get(), sv[0]);
    ok = ok && SSL_connect(c.get()) == 1;
    shutdown(sv[0], SHUT_RDWR);
    serverSide.join();
    close(sv[0]);
    close(sv[1]);
    return ok;
  }

  const base::TempDir folder_{"halvorn-tls"};
  const fs::path dir_ = folder_.Path();
};

TEST_F(TLSTest, VerifiesTheRootAndTheName) {
  struct Case {
    const char* name;
    bool trustRoot;
    std::string host;
    bool accepted;
  };
  const Case cases[] = {
      {"trusted root, matching name", true, "relay.test", true},
      {"trusted root, matching address", true, "127.0.0.1", true},
      {"trusted root, bracketed address", true, "[127.0.0.1]", true},
      {"trusted root, other name", true, "other.test", false},
      {"trusted root, other address", true, "127.0.0.2", false},
      {"unknown root", false, "relay.test", false},
  };
  for (const auto& c : cases) {
    TLSClientOptions options;
    if (c.trustRoot) options.extraCAFile = cert();
    EXPECT_EQ(handshake(options, c.host), c.accepted) << c.name;
  }
}

TEST_F(TLSTest, RefusesAMissingRootFileAndAnEmptyHost) {
  std::unique_ptr<SSL_CTX, CtxFree> client(SSL_CTX_new(TLS_client_method()));
  auto missing = ConfigureClientTLS(client.get(), {.extraCAFile = (dir_ / "none.pem").string()});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("none.pem"), std::string::npos);
  std::unique_ptr<SSL, SslFree> c(SSL_new(client.get()));
  EXPECT_FALSE(ConfigureClientTLSConn(c.get(), ""));
}

TEST_F(TLSTest, NeverOffersLessThanTLS12) {
  std::unique_ptr<SSL_CTX, CtxFree> client(SSL_CTX_new(TLS_client_method()));
  ASSERT_TRUE(ConfigureClientTLS(client.get(), {}));
  EXPECT_EQ(SSL_CTX_get_min_proto_version(client.get()), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_verify_mode(client.get()), SSL_VERIFY_PEER);
}

}  // namespace
}  // namespace halvorn::p2p::net
