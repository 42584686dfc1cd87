#include "sshdial/testserver_test.h"

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <string_view>

#include "base/context.h"
#include "sshdial/platform.h"

// The message API is the shortest way to a blocking test server; libssh marks parts of it
// deprecated in favour of callbacks.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace halvorn::sshdial::testing {
namespace {

std::string wireOf(ssh_key key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK) return "";
  std::string text = b64;
  ssh_string_free_char(b64);
  return text;
}

void runExec(ssh_channel ch, std::string_view cmd, socket_t fd) {
  if (cmd == "echo") {
    char buf[4096];
    while (true) {
      int n = ssh_channel_read(ch, buf, sizeof buf, 0);
      if (n <= 0) break;
      ssh_channel_write(ch, buf, static_cast<uint32_t>(n));
    }
  } else if (cmd == "hello") {
    ssh_channel_write_stderr(ch, "err", 3);
    ssh_channel_write(ch, "out", 3);
  } else if (cmd == "die") {
    ssh_channel_write(ch, "partial", 7);
    base::Signal().WaitFor(std::chrono::milliseconds(100));
    shutdownSocket(static_cast<int>(fd));
    return;
  }
  ssh_channel_request_send_exit_status(ch, 0);
  ssh_channel_send_eof(ch);
  ssh_channel_close(ch);
}

// Answers an exec false. With `close` the channel is closed at once, and the answer, the EOF and
// the close leave in one write (a write just made keeps libssh's next packets queued until the
// socket is polled again, and the close's flush sends them together): the client reads the
// answer with the channel already closed, as it often does on a loaded machine.
void refuseExec(ssh_session s, ssh_channel ch, ssh_message req, bool close) {
  if (close) ssh_send_ignore(s, "");
  ssh_message_reply_default(req);
  if (close) ssh_channel_close(ch);
}

}  // namespace

TestServer::TestServer(sshkey::Ed25519 hostKey, std::string clientWire, bool hangOpen)
    : hostKey_(std::move(hostKey)), clientWire_(std::move(clientWire)), hangOpen_(hangOpen) {
  ln_ = std::move(*p2p::net::Listener::ListenTCP("127.0.0.1", 0));
  acceptor_ = std::thread([this] {
    while (true) {
      auto c = ln_->Accept();
      if (!c) return;
      open_.push_back(*c);
      conns_.emplace_back([this, conn = *c] { serve(conn); });
    }
  });
}

TestServer::~TestServer() {
  ln_->Close();
  acceptor_.join();
  for (auto& c : open_) c->Close();
  for (auto& t : conns_) t.join();
}

void TestServer::serve(std::shared_ptr<p2p::net::SocketConn> conn) {
  base::Result<int> d = base::Fail(base::ErrClosed);
  conn->Control([&](int f) { d = dupSocket(f); });
  if (!d) return;
  socket_t fd = static_cast<socket_t>(*d);
  auto key = hostKey_.ToLibssh();
  ssh_bind bind = ssh_bind_new();
  ssh_session s = ssh_new();
  int off = 0;
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &off);
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key->release());
  // The accepted socket is non-blocking; libssh's blocking server calls want it blocking.
  setBlocking(*d);
  // A write that fails (the client hung up first) closes libssh's socket, but the key exchange
  // and the auth reply still move the session on as if it had gone out. Only ssh_is_connected
  // tells; a blocking wait on the closed socket would never return.
  if (ssh_bind_accept_fd(bind, s, fd) != SSH_OK || ssh_handle_key_exchange(s) != SSH_OK) {
    ssh_free(s);
    ssh_bind_free(bind);
    return;
  }
  ssh_set_auth_methods(s, SSH_AUTH_METHOD_PUBLICKEY);
  bool authed = false;
  while (ssh_is_connected(s) != 0) {
    ssh_message msg = ssh_message_get(s);
    if (msg == nullptr) break;
    int type = ssh_message_type(msg);
    int sub = ssh_message_subtype(msg);
    if (!authed && type == SSH_REQUEST_AUTH && sub == SSH_AUTH_METHOD_PUBLICKEY) {
      bool ours = wireOf(ssh_message_auth_pubkey(msg)) == clientWire_;
      auto state = ssh_message_auth_publickey_state(msg);
      if (ours && state == SSH_PUBLICKEY_STATE_NONE) {
        ssh_message_auth_reply_pk_ok_simple(msg);
      } else if (ours && state == SSH_PUBLICKEY_STATE_VALID) {
        authed = true;
        logins_.fetch_add(1);
        ssh_message_auth_reply_success(msg, 0);
      } else {
        ssh_message_reply_default(msg);
      }
    } else if (authed && type == SSH_REQUEST_CHANNEL_OPEN && sub == SSH_CHANNEL_SESSION) {
      if (!hangOpen_) {
        ssh_channel ch = ssh_message_channel_request_open_reply_accept(msg);
        ssh_message_free(msg);
        // The exec request comes next on this channel.
        while (ch != nullptr && ssh_is_connected(s) != 0) {
          ssh_message req = ssh_message_get(s);
          if (req == nullptr) break;
          if (ssh_message_type(req) == SSH_REQUEST_CHANNEL &&
              ssh_message_subtype(req) == SSH_CHANNEL_REQUEST_EXEC) {
            std::string cmd = ssh_message_channel_request_command(req);
            if (cmd == "refuse" || cmd == "refuse-close") {
              refuseExec(s, ch, req, cmd == "refuse-close");
              ssh_message_free(req);
              break;
            }
            ssh_message_channel_request_reply_success(req);
            ssh_message_free(req);
            runExec(ch, cmd, fd);
            break;
          } else {
            ssh_message_reply_default(req);
          }
          ssh_message_free(req);
        }
        continue;
      }
    } else {
      ssh_message_reply_default(msg);
    }
    ssh_message_free(msg);
  }
  ssh_disconnect(s);
  ssh_free(s);
  ssh_bind_free(bind);
}

std::shared_ptr<p2p::net::Conn> DialLoopback(int port) {
  auto c = p2p::net::DialTCP(base::Context::Background().WithTimeout(std::chrono::seconds(5)),
                             "127.0.0.1", port);
  if (!c) return nullptr;
  return *c;
}

}  // namespace halvorn::sshdial::testing
