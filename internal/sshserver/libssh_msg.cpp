#include "sshserver/libssh_msg.h"

#include <libssh/server.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace halvorn::sshserver {

ssh_key authPubkey(ssh_message m) { return ssh_message_auth_pubkey(m); }

int authPubkeyState(ssh_message m) { return ssh_message_auth_publickey_state(m); }

std::pair<long long, long long> requestSize(ssh_message m) {
  return {ssh_message_channel_request_pty_width(m), ssh_message_channel_request_pty_height(m)};
}

std::string ptyTerm(ssh_message m) {
  const char* term = ssh_message_channel_request_pty_term(m);
  return term ? term : "";
}

}  // namespace halvorn::sshserver

#pragma GCC diagnostic pop
