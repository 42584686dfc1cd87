#include <algorithm>
#include <thread>

#include "logx/logx.h"
#include "p2p/broker/broker.h"
#include "p2p/sockopt/sockopt.h"

namespace halvorn::p2p::broker {
namespace {

long long msOf(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The results of one race; shared with its dial tasks so that a late task writes into live
// state, never blocks, and its stream is closed by whoever drains it.
struct RaceResults {
  std::mutex mu;  // guards results and abandoned
  std::condition_variable cv;
  std::vector<std::optional<Win>> results;  // one slot per finished dial; nullopt = failed
  bool abandoned = false;                   // the race returned: close whatever comes
};

}  // namespace

DialCandidateFunc dialCandidate =
    [](const signal::Candidate& c,
       Clock::duration timeout) -> base::Result<std::shared_ptr<net::Conn>> {
  auto ctx = base::Context::Background().WithTimeout(timeout);
  auto conn = net::DialTCP(ctx, c.IP, c.Port);
  if (!conn) return base::Fail(conn.error());
  sockopt::TuneInteractive(**conn, true);
  return std::shared_ptr<net::Conn>(*conn);
};

std::optional<Win> race(const std::vector<signal::Candidate>& cands, Clock::duration perDial,
                        Clock::time_point deadline, base::TaskGroup& late) {
  perDial = std::min(perDial, deadline - Clock::now());
  if (perDial <= Clock::duration::zero() || cands.empty()) return std::nullopt;
  const std::int64_t best = cands.front().Prio;
  auto state = std::make_shared<RaceResults>();
  auto dial = dialCandidate;
  for (const auto& c : cands) {
    late.Go([state, c, perDial, dial] {
      auto start = Clock::now();
      auto conn = dial(c, perDial);
      auto elapsed = msOf(Clock::now() - start);
      std::optional<Win> r;
      if (conn) {
        logx::Printf("p2p: dial {} {}:{} OK ({}ms)", c.Kind, c.IP, c.Port, elapsed);
        r = Win{c, *conn, pathFor(c)};
      } else {
        logx::Printf("p2p: dial {} {}:{} FAILED ({}ms budget {}ms)", c.Kind, c.IP, c.Port, elapsed,
                     msOf(perDial));
      }
      std::lock_guard lk(state->mu);
      if (state->abandoned) {
        if (r) r->conn->Close();
        return;
      }
      state->results.push_back(std::move(r));
      state->cv.notify_all();
    });
  }
  std::optional<Win> winner;
  Clock::time_point firstSuccess{};
  Clock::time_point timer = deadline;
  size_t seen = 0;
  std::unique_lock lk(state->mu);
  while (seen < cands.size() && (!winner || winner->cand.Prio < best)) {
    if (winner && Clock::now() - firstSuccess >= kGrace) break;
    if (Clock::now() >= deadline) break;
    if (!state->cv.wait_until(lk, timer, [&] { return state->results.size() > seen; })) break;
    auto r = std::move(state->results[seen++]);
    if (!r) continue;
    if (winner) {
      if (winner->cand.Prio < r->cand.Prio) {
        winner->conn->Close();
        winner = std::move(r);
      } else {
        r->conn->Close();
      }
      continue;
    }
    winner = std::move(r);
    firstSuccess = Clock::now();
    if (firstSuccess + kGrace < deadline) timer = firstSuccess + kGrace;
  }
  // Whatever arrived but was not looked at, and whatever comes later, is closed.
  for (size_t i = seen; i < state->results.size(); ++i) {
    if (state->results[i]) state->results[i]->conn->Close();
  }
  state->abandoned = true;
  return winner;
}

std::optional<Win> dialCandidates(std::vector<signal::Candidate> cands, Clock::duration perDial,
                                  Clock::time_point deadline, base::TaskGroup& late) {
  std::erase_if(cands, [](const signal::Candidate& c) { return c.Proto != "tcp"; });
  std::stable_sort(cands.begin(), cands.end(),
                   [](const auto& a, const auto& b) { return a.Prio > b.Prio; });
  if (cands.size() > kRaceWidth) cands.resize(kRaceWidth);
  if (cands.empty()) return std::nullopt;
  auto w = race(cands, perDial, deadline, late);
  if (w || perDial >= kSecondRaceDial) return w;
  return race(cands, kSecondRaceDial, deadline, late);
}

}  // namespace halvorn::p2p::broker
