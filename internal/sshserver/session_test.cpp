// What OpenSSH's client never sends: a second exec on a channel, requests while a bridge runs.
// A libssh client sends them to a running server in front of a small control socket.
#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "base/eventually_test.h"
#include "base/socket.h"
#include "base/tempdir_test.h"
#include "base/wholefile.h"
#include "delegation/hub.h"
#include "paths/paths.h"
#include "sshkey/sshkey.h"
#include "sshserver/sshserver.h"

namespace halvorn::sshserver {
namespace {

constexpr std::string_view kReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Answers each connection, on a thread of its own, once its client has ended its input.
class ControlSocket {
 public:
  explicit ControlSocket(const std::string& path) : ln_(*base::Listener::ListenUnix(path)) {
    thread_ = std::thread([this] {
      while (auto c = ln_.Accept()) {
        conns_.emplace_back([c = std::move(*c)]() mutable {
          char buf[4096];
          while (true) {
            auto n = c.Read(buf);
            if (!n || *n == 0) break;
          }
          (void)c.Write(kReply);
        });
      }
    });
  }
  ~ControlSocket() {
    ln_.Close();
    thread_.join();
    for (auto& t : conns_) t.join();
  }

 private:
  base::Listener ln_;
  std::thread thread_;
  std::vector<std::thread> conns_;
};

struct SessionFree {
  void operator()(ssh_session s) const {
    ssh_disconnect(s);
    ssh_free(s);
  }
};
using Session = std::unique_ptr<ssh_session_struct, SessionFree>;

class ServerSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(paths::RemoteDir());
    control_ = std::make_unique<ControlSocket>(dir_.Path() + "/c.sock");
    key_ = std::make_unique<sshkey::Ed25519>(*sshkey::Ed25519::Generate());
  }

  void start(std::string_view comment, delegation::Hub* hub = nullptr) {
    ASSERT_TRUE(AddAuthorizedKey(key_->PublicLine(comment)));
    auto s = Start(Config{0, "me", dir_.Path() + "/c.sock", hub, nullptr});
    ASSERT_TRUE(s) << s.error().Message();
    server_ = std::move(*s);
  }

  Session login() {
    Session s(ssh_new());
    std::string addr = server_->Addr();
    unsigned port = std::stoul(addr.substr(addr.rfind(':') + 1));
    bool no = false;
    ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s.get(), SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(s.get(), SSH_OPTIONS_USER, "me");
    ssh_options_set(s.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    EXPECT_EQ(ssh_connect(s.get()), SSH_OK) << ssh_get_error(s.get());
    auto priv = key_->ToLibssh();
    EXPECT_EQ(ssh_userauth_publickey(s.get(), nullptr, priv->get()), SSH_AUTH_SUCCESS);
    return s;
  }

  static ssh_channel session(ssh_session s) {
    ssh_channel ch = ssh_channel_new(s);
    EXPECT_EQ(ssh_channel_open_session(ch), SSH_OK);
    return ch;
  }

  static std::string readAll(ssh_channel ch) {
    std::string out;
    char buf[4096];
    int n;
    while ((n = ssh_channel_read_timeout(ch, buf, sizeof buf, 0, 10000)) > 0) out.append(buf, n);
    return out;
  }

  // A channel whose delegation offer is parked with the hub, as Tandrel Kelm opens them.
  static ssh_channel parkedRelay(ssh_session s) {
    ssh_channel ch = session(s);
    EXPECT_EQ(ssh_channel_request_exec(ch, "tandrel-fatclient/1 delegation-mcp"), SSH_OK);
    return ch;
  }

  // Returns once the server has handled everything sent on `s` before: a control bridge's
  // reply comes only after that.
  static void settle(ssh_session s) {
    ssh_channel ch = session(s);
    ASSERT_EQ(ssh_channel_request_exec(ch, "tandrel-fatclient/1 control"), SSH_OK);
    ssh_channel_send_eof(ch);
    EXPECT_EQ(readAll(ch), kReply);
    ssh_channel_free(ch);
  }

  // A client of the hub, its hello line sent.
  base::Conn shim() {
    auto c = base::DialUnix(hub_.Path(), base::Clock::now() + std::chrono::seconds(5));
    EXPECT_TRUE(c);
    EXPECT_TRUE(c->Write("tandrel-hello w1\n"));
    return std::move(*c);
  }
  static std::string readSome(base::Conn& c) {
    char buf[256];
    auto n = c.Read(buf, base::Clock::now() + std::chrono::seconds(10));
    return n ? std::string(buf, *n) : std::string();
  }
  static size_t logSize() { return base::ReadWholeFile(paths::LogFile()).value_or("").size(); }
  static bool logsSince(size_t mark, std::string_view line) {
    return base::Eventually(
        [&] {
          auto text = base::ReadWholeFile(paths::LogFile()).value_or("");
          return text.size() > mark && text.find(line, mark) != std::string::npos;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(5));
  }

  base::TempDir dir_{"halvorn-sshserver-sessions"};
  delegation::Hub hub_{dir_.Path() + "/d.sock"};
  std::unique_ptr<ControlSocket> control_;
  std::unique_ptr<sshkey::Ed25519> key_;
  std::unique_ptr<Server> server_;
};

TEST_F(ServerSessions, RequestsOnARunningBridgeAreAnsweredFalseAndLeaveItAlone) {
  start("me");
  Session s = login();
  ssh_channel ch = session(s.get());
  ASSERT_EQ(ssh_channel_request_exec(ch, "tandrel-fatclient/1 control"), SSH_OK);
  EXPECT_EQ(ssh_channel_request_exec(ch, "tandrel-fatclient/1 control"), SSH_ERROR);
  EXPECT_EQ(ssh_channel_request_env(ch, "LANG", "C"), SSH_ERROR);
  EXPECT_EQ(ssh_channel_request_pty_size(ch, "xterm", 100000, 50), SSH_ERROR);
  ASSERT_EQ(ssh_channel_write(ch, "GET / HTTP/1.1\r\n\r\n", 18), 18);
  ssh_channel_send_eof(ch);
  EXPECT_EQ(readAll(ch), kReply);
  EXPECT_EQ(ssh_channel_get_exit_status(ch), 0);
  ssh_channel_free(ch);
}

TEST_F(ServerSessions, ASecondShellOrExecAfterTheMenuIsAnsweredFalse) {
  start("me");
  Session s = login();
  ssh_channel ch = session(s.get());
  // An enormous terminal is taken (and capped) before the menu starts.
  ASSERT_EQ(ssh_channel_request_pty_size(ch, "xterm", 100000, 100000), SSH_OK);
  ASSERT_EQ(ssh_channel_request_shell(ch), SSH_OK);
  EXPECT_EQ(ssh_channel_request_exec(ch, "tandrel-fatclient/1 control"), SSH_ERROR);
  readAll(ch);
  EXPECT_EQ(ssh_channel_get_exit_status(ch), 1);
  ssh_channel_free(ch);
}

TEST_F(ServerSessions, ChannelsOfOneConnectionRunSideBySide) {
  start("me");
  Session s = login();
  ssh_channel waiting = session(s.get());
  ASSERT_EQ(ssh_channel_request_exec(waiting, "tandrel-fatclient/1 control"), SSH_OK);
  // The first bridge waits for the end of its input; a second one on the same connection
  // completes meanwhile.
  ssh_channel other = session(s.get());
  ASSERT_EQ(ssh_channel_request_exec(other, "tandrel-fatclient/1 control"), SSH_OK);
  ssh_channel_send_eof(other);
  EXPECT_EQ(readAll(other), kReply);
  ssh_channel_send_eof(waiting);
  EXPECT_EQ(readAll(waiting), kReply);
  ssh_channel_free(other);
  ssh_channel_free(waiting);
}

TEST_F(ServerSessions, MachineOnlyKeysAreRefusedAnythingButTheirVerbs) {
  start("tandrel-account:machine:HOST-1");
  Session s = login();
  ssh_channel ch = session(s.get());
  EXPECT_EQ(ssh_channel_request_exec(ch, "tandrel-fatclient/1 control"), SSH_ERROR);
  readAll(ch);
  EXPECT_TRUE(ssh_channel_is_closed(ch) || ssh_channel_is_eof(ch));
  ssh_channel_free(ch);
  ssh_channel direct = ssh_channel_new(s.get());
  EXPECT_NE(ssh_channel_open_forward(direct, "127.0.0.1", 22, "127.0.0.1", 5000), SSH_OK);
  ssh_channel_free(direct);
}

TEST_F(ServerSessions, AnOfferWhoseChannelClosedRefusesAndTheNextOneTakesTheStream) {
  ASSERT_TRUE(hub_.Start());
  start("me", &hub_);
  Session s = login();
  ssh_channel older = parkedRelay(s.get());
  ssh_channel gone = parkedRelay(s.get());
  ssh_channel_close(gone);
  settle(s.get());
  base::Conn c = shim();
  std::string got;
  char buf[64];
  int n;
  while (got.size() < 17 && (n = ssh_channel_read_timeout(older, buf, sizeof buf, 0, 10000)) > 0) {
    got.append(buf, n);
  }
  EXPECT_EQ(got, "tandrel-hello w1\n") << "the newest offer refused; the older one took it";
  ssh_channel_free(gone);
  ssh_channel_free(older);
}

TEST_F(ServerSessions, AnOfferWhoseChannelClosedIsDroppedAtTheNextPark) {
  ASSERT_TRUE(hub_.Start());
  start("me", &hub_);
  Session s = login();
  // Two streams the hub serves itself; each park moves one of them on.
  base::Conn first = shim(), second = shim();
  EXPECT_EQ(readSome(first), "tandrel-local\n");
  EXPECT_EQ(readSome(second), "tandrel-local\n");
  ssh_channel gone = parkedRelay(s.get());
  EXPECT_EQ(readSome(first), "") << "the first park ends the first local stream";
  ssh_channel_close(gone);
  settle(s.get());

  size_t mark = logSize();
  ssh_channel back = parkedRelay(s.get());
  EXPECT_TRUE(logsSince(mark, "delegation: a Tandrel Kelm relay is back"))
      << "no offer was kept: the closed channel's was dropped";
  EXPECT_EQ(readSome(second), "");
  ssh_channel_free(back);
  ssh_channel_free(gone);
}

}  // namespace
}  // namespace halvorn::sshserver
