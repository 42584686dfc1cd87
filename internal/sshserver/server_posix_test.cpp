// The accept loop under a crowd: connections that never log in, and threads that cannot start.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/nothreads_posix_test.h"
#include "base/wholefile.h"
#include "paths/paths.h"
#include "sshkey/sshkey.h"
#include "sshserver/server_state.h"
#include "sshserver/sshserver.h"

namespace halvorn::sshserver {
namespace {

constexpr int kWaitMs = 10000;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// What the server sends first, up to its line end; "" when it closes the connection first.
std::string firstLine(const Fd& c) {
  std::string got;
  char ch;
  pollfd p{c.get(), POLLIN, 0};
  while (::poll(&p, 1, kWaitMs) == 1 && ::read(c.get(), &ch, 1) == 1) {
    got += ch;
    if (ch == '\n') break;
  }
  return got;
}

// Whether the server has closed the connection (what it sent before is skipped).
bool closedByServer(const Fd& c, int waitMs) {
  char buf[512];
  pollfd p{c.get(), POLLIN, 0};
  while (::poll(&p, 1, waitMs) == 1) {
    ssize_t n = ::read(c.get(), buf, sizeof buf);
    if (n <= 0) return true;
  }
  return false;
}

int portOf(const Server& s) {
  std::string addr = s.Addr();
  return std::stoi(addr.substr(addr.rfind(':') + 1));
}

Fd dial(int port) {
  Fd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(c.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return c;
}

std::string logText() { return base::ReadWholeFile(paths::LogFile()).value_or(""); }

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class AcceptCrowd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(paths::RemoteDir());
    std::filesystem::remove(paths::LogFile());
    ASSERT_TRUE(AddAuthorizedKey(key_.PublicLine("me")));
    auto s = Start(Config{0, "me", "", nullptr, nullptr});
    ASSERT_TRUE(s) << s.error().Message();
    server_ = std::move(*s);
    port_ = portOf(*server_);
  }

  // Whether a libssh client logs in with the authorized key.
  bool login() {
    ssh_session s = ssh_new();
    unsigned port = port_;
    bool no = false;
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, "me");
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    bool in = false;
    if (ssh_connect(s) == SSH_OK) {
      auto priv = key_.ToLibssh();
      in = ssh_userauth_publickey(s, nullptr, priv->get()) == SSH_AUTH_SUCCESS;
    }
    ssh_disconnect(s);
    ssh_free(s);
    return in;
  }

  sshkey::Ed25519 key_ = *sshkey::Ed25519::Generate();
  std::unique_ptr<Server> server_;
  int port_ = 0;
};

TEST_F(AcceptCrowd, EachConnectionPastTheCapClosesTheStalestAndALoginStillGetsIn) {
  constexpr size_t kExtra = 8;
  std::vector<Fd> idle;
  for (size_t i = 0; i < kMaxPendingLogins + kExtra; ++i) {
    idle.push_back(dial(port_));
    // Its thread runs once the banner comes, so the connections are counted in this order.
    ASSERT_EQ(firstLine(idle.back()).rfind("SSH-2.0-", 0), 0u) << i;
  }
  for (size_t i = 0; i < idle.size(); ++i) {
    EXPECT_EQ(closedByServer(idle[i], i < kExtra ? kWaitMs : 0), i < kExtra) << i;
  }
  EXPECT_TRUE(login());
  EXPECT_TRUE(closedByServer(idle[kExtra], kWaitMs));
  EXPECT_FALSE(closedByServer(idle[kExtra + 1], 0));
  std::string log = logText();
  auto note = fmt::format(
      "srv: more than {} connections have not logged in; closing the one stalled longest\n",
      kMaxPendingLogins);
  EXPECT_EQ(count(log, note), 1u) << log;
}

TEST_F(AcceptCrowd, AThreadThatCannotStartDropsOnlyItsConnection) {
  {
    base::NoNewThreads limit;
    ASSERT_TRUE(limit.Ok());
    for (int i = 0; i < 3; ++i) {
      Fd c = dial(port_);
      EXPECT_EQ(firstLine(c), "") << i;
    }
  }
  Fd c = dial(port_);
  EXPECT_EQ(firstLine(c).rfind("SSH-2.0-", 0), 0u);
  EXPECT_TRUE(login());
  std::string log = logText();
  // One line a minute, however many were dropped.
  EXPECT_EQ(count(log, "srv: dropped a connection: no thread: "), 1u) << log;
}

}  // namespace
}  // namespace halvorn::sshserver
