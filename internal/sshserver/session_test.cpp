// What OpenSSH's client never sends: a second exec on a channel, requests while a bridge runs.
// A libssh client sends them to a running server in front of a small control socket.
#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "base/socket.h"
#include "base/tempdir_test.h"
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

  void start(std::string_view comment) {
    ASSERT_TRUE(AddAuthorizedKey(key_->PublicLine(comment)));
    auto s = Start(Config{0, "me", dir_.Path() + "/c.sock", nullptr, nullptr});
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

  base::TempDir dir_{"halvorn-sshserver-sessions"};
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

}  // namespace
}  // namespace halvorn::sshserver
