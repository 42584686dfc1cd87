#include <algorithm>

#include "logx/logx.h"
#include "sshdial/session.h"

namespace halvorn::sshdial {

SSHClient::SSHClient(std::shared_ptr<Session> s) : s_(std::move(s)) {}

SSHClient::~SSHClient() { Close(); }

void SSHClient::Close() { s_->close(); }

const base::Signal& SSHClient::Done() const { return s_->done(); }

std::chrono::nanoseconds SSHClient::Quiet() const { return s_->quiet(); }

const Limits& SSHClient::limits() const { return s_->options().limits; }

base::Result<std::shared_ptr<SSHClient>> ClientWith(std::shared_ptr<p2p::net::Conn> conn,
                                                    Options options) {
  auto s = std::make_shared<Session>(std::move(conn), std::move(options));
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

OpenWait awaitOpen(OpenAttempt& a, const Limits& lim, base::Clock::time_point start,
                   const std::function<base::Clock::duration()>& quiet) {
  base::Clock::duration wait = lim.execQuiet;
  while (true) {
    if (auto r = a.result.Pop(base::Clock::now() + wait)) return OpenWait{std::move(*r), {}, {}};
    auto q = quiet();
    auto elapsed = base::Clock::now() - start;
    if (q >= lim.execQuiet || elapsed >= lim.execCap) return OpenWait{std::nullopt, elapsed, q};
    // A connection that still receives (other channels busy) gets until the cap.
    wait = std::max<base::Clock::duration>(lim.execQuiet - q, lim.execRearm);
  }
}

base::Result<std::unique_ptr<Channel>> OpenExec(SSHClient& client, std::string_view command) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  const Limits& lim = client.limits();
  auto attempt = std::make_shared<OpenAttempt>();
  auto c = std::make_shared<ChanState>();
  c->command = std::string(command);
  c->attempt = attempt;
  auto start = base::Clock::now();
  client.s_->post(c);
  auto w = awaitOpen(*attempt, lim, start, [&]() -> base::Clock::duration {
    return client.Alive() ? base::Clock::duration(client.Quiet())
                          : base::Clock::duration(lim.execQuiet);
  });
  if (w.result) {
    if (!*w.result) return base::Fail(w.result->error());
    return newChannel(client.s_, std::move(**w.result));
  }
  logx::Printf(
      "ssh-dial: channel open timed out after {}s (connection quiet {}s) — dropping wedged "
      "connection",
      duration_cast<seconds>(w.elapsed).count(), duration_cast<seconds>(w.quiet).count());
  attempt->abandoned.store(true);
  client.Close();
  if (auto r = attempt->result.Pop(base::Clock::now()); r && *r) {
    (void)newChannel(client.s_, std::move(**r))->Close();
  }
  return base::Fail(ErrChannelOpenTimeout);
}

}  // namespace halvorn::sshdial
