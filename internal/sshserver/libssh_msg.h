// The parts of libssh's message interface this server reads. Several accessors are marked
// deprecated in libssh 0.10, yet the message interface is the only one that lets the server
// choose each reply itself, so they are called here alone.
#pragma once

#include <libssh/libssh.h>

#include <string>
#include <utility>

namespace halvorn::sshserver {

ssh_key authPubkey(ssh_message m);
// SSH_PUBLICKEY_STATE_NONE for a probe, _VALID for a verified signature, _WRONG for a bad one.
int authPubkeyState(ssh_message m);
// The columns and rows of a pty-req or window-change.
std::pair<long long, long long> requestSize(ssh_message m);
std::string ptyTerm(ssh_message m);

}  // namespace halvorn::sshserver
