#include "delegation/shimstream.h"

#include <algorithm>

namespace halvorn::delegation {

uint64_t ShimStream::open(ConnPtr conn) {
  std::lock_guard lock(mu);
  sock = std::move(conn);
  readerGen = ++generation;
  // Opened after standard input ended: the peer finishes the stream and the shim with it.
  if (!inputOpen) (void)sock->CloseWrite();
  cond.notify_all();
  return generation;
}

SendResult ShimStream::send(std::string_view line, const ConnPtr& conn, uint64_t gen,
                            base::Clock::time_point now) {
  std::lock_guard write(writeMu);
  {
    std::lock_guard lock(mu);
    if (sock != conn || generation != gen) return SendResult::stale;
    pending.sent(line, gen, now);
  }
  if (writeLine(*conn, line)) return SendResult::written;
  std::lock_guard lock(mu);
  abandonLocked(conn, gen);
  auto m = parseRPC(line);
  if (!m || !m->request()) return SendResult::retry;
  return pending.takeKey(callKey(*m->id)) ? SendResult::retry : SendResult::settled;
}

void ShimStream::resend(std::vector<ShimCall>& held, const ConnPtr& conn, uint64_t gen,
                        base::Clock::time_point now) {
  while (!held.empty()) {
    auto r = send(held.front().line, conn, gen, now);
    if (r != SendResult::written && r != SendResult::settled) return;
    held.erase(held.begin());
  }
}

std::pair<ConnPtr, uint64_t> ShimStream::current() {
  std::unique_lock lock(mu);
  cond.wait(lock, [this] { return sock != nullptr; });
  return {sock, generation};
}

void ShimStream::markLocal(uint64_t gen) {
  std::lock_guard lock(mu);
  local.insert(gen);
}

void ShimStream::answered(std::string_view line) {
  std::lock_guard lock(mu);
  pending.answered(line);
}

void ShimStream::inputClosed() {
  std::lock_guard lock(mu);
  inputOpen = false;
  if (sock) (void)sock->CloseWrite();
  cond.notify_all();
}

EndedConn ShimStream::ended(const ConnPtr& conn, uint64_t gen) {
  std::lock_guard write(writeMu);
  std::lock_guard lock(mu);
  if (sock == conn && generation == gen) sock.reset();
  if (readerGen == gen) readerGen = 0;
  EndedConn e{
      .wasLocal = local.erase(gen) > 0, .taken = pending.takeGen(gen), .inputOpen = inputOpen};
  (void)conn->Close();
  return e;
}

WatchdogTick ShimStream::tick(base::Clock::time_point now) {
  std::lock_guard lock(mu);
  auto late = pending.overdue(now);
  // A call the hub holds for a relay is never overdue.
  std::erase_if(late, [this](const ShimCall& c) { return local.contains(c.gen); });
  WatchdogTick t;
  for (const auto& c : late) {
    if (c.gen == readerGen) continue;
    if (auto taken = pending.takeKey(c.key)) t.lost.push_back(std::move(*taken));
  }
  if (sock && generation == readerGen) {
    auto first = std::find_if(late.begin(), late.end(),
                              [this](const ShimCall& c) { return c.gen == readerGen; });
    if (first != late.end()) {
      // The reader's read fails, and the connection loop answers the stream's calls as lost.
      (void)sock->Close();
      sock.reset();
      t.dropped = *first;
    }
  }
  return t;
}

void ShimStream::abandonLocked(const ConnPtr& conn, uint64_t gen) {
  if (sock != conn || generation != gen) return;
  (void)sock->Close();
  sock.reset();
}

}  // namespace halvorn::delegation
