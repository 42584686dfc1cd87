#include <algorithm>

#include "logx/logx.h"
#include "sshdial/session.h"

namespace halvorn::sshdial {

SSHClient::SSHClient(std::shared_ptr<session> s) : s_(std::move(s)) {}

SSHClient::~SSHClient() { Close(); }

void SSHClient::Close() { s_->close(); }

const base::Signal& SSHClient::Done() const { return s_->done(); }

std::chrono::nanoseconds SSHClient::Quiet() const { return s_->quiet(); }

const Limits& SSHClient::limits() const { return s_->options().limits; }

base::Result<std::shared_ptr<SSHClient>> ClientWith(std::shared_ptr<p2p::net::Conn> conn,
                                                    Options options) {
  auto s = std::make_shared<session>(std::move(conn), std::move(options));
  if (auto ok = s->handshake(); !ok) return base::Fail(ok.error());
  s->start();
  return std::shared_ptr<SSHClient>(new SSHClient(std::move(s)));
}

base::Result<std::shared_ptr<SSHClient>> Client(std::shared_ptr<p2p::net::Conn> conn,
                                                std::string_view user, std::string_view token) {
  Options o;
  o.User = std::string(user);
  o.Token = std::string(token);
  return ClientWith(std::move(conn), std::move(o));
}

base::Result<std::shared_ptr<Channel>> OpenExec(SSHClient& client, std::string_view command) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  const Limits& lim = client.limits();
  auto attempt = std::make_shared<openAttempt>();
  auto c = std::make_shared<chanState>();
  c->command = std::string(command);
  c->attempt = attempt;
  auto start = base::Clock::now();
  client.s_->post(c);
  base::Clock::duration wait = lim.execQuiet;
  while (true) {
    if (auto r = attempt->result.Pop(base::Clock::now() + wait)) {
      if (!*r) return base::Fail(r->error());
      return newChannel(client.s_, std::move(**r));
    }
    auto quiet = client.Alive() ? client.Quiet() : base::Clock::duration(lim.execQuiet);
    auto elapsed = base::Clock::now() - start;
    if (quiet >= lim.execQuiet || elapsed >= lim.execCap) {
      logx::Printf(
          "ssh-dial: channel open timed out after {}s (connection quiet {}s) — dropping wedged "
          "connection",
          duration_cast<seconds>(elapsed).count(), duration_cast<seconds>(quiet).count());
      attempt->abandoned.store(true);
      client.Close();
      if (auto r = attempt->result.Pop(base::Clock::now()); r && *r) {
        newChannel(client.s_, std::move(**r))->Close();
      }
      return base::Fail(ErrChannelOpenTimeout);
    }
    wait = std::max<base::Clock::duration>(lim.execQuiet - quiet, lim.execRearm);
  }
}

}  // namespace halvorn::sshdial
