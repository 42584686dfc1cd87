#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "base/eventually_test.h"
#include "base/socket.h"
#include "machinelink/machinelink.h"
#include "paths/testhome_test.h"
#include "settings/settings.h"
#include "sshdial/sshdial.h"
#include "sshserver/verbs/verbs.h"

namespace halvorn::machinelink {
namespace {

using namespace std::chrono_literals;

const bool registered = paths::testing::RegisterTestHome("machinelink-test");

constexpr const char* kID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
constexpr const char* kOtherID = "11111111-2222-3333-4444-555555555555";
constexpr const char* kHostID = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

// The far side of one exec: the command and this side's end of the channel.
using Script = std::function<void(const std::string& command, base::Conn& far)>;

// A far server with the link's SSH client: every exec is a socket pair whose far end the script
// plays. Counts logins, execs and closes.
struct FakeFar {
  Script script;
  std::atomic<int> logins{0};
  std::atomic<int> closes{0};
  std::atomic<int> opens{0};
  std::atomic<bool> refuseExec{false};
  std::atomic<bool> failExec{false};
  std::mutex mu;
  std::vector<std::string> commands;
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<base::Conn>> ends;

  ~FakeFar() {
    {
      std::lock_guard lock(mu);
      for (auto& e : ends) e->Shutdown();
    }
    for (auto& t : threads) t.join();
  }

  int execs(std::string_view prefix) {
    std::lock_guard lock(mu);
    int n = 0;
    for (auto& c : commands) n += c.starts_with(prefix);
    return n;
  }

  class FakeSSHConn : public SSHConn {
   public:
    explicit FakeSSHConn(FakeFar* far) : far_(far) {}
    base::Result<std::unique_ptr<base::Stream>> OpenExec(std::string_view cmd) override {
      far_->opens.fetch_add(1);
      if (done_.Closed()) return base::Fail(sshdial::ErrConnectionLost);
      if (far_->refuseExec.load()) return base::Fail(sshdial::ErrExecRefused);
      if (far_->failExec.load()) return base::Fail(base::Error("ssh: open channel: broken"));
      auto pair = base::ConnPair();
      auto far = std::make_shared<base::Conn>(std::move(pair->second));
      std::lock_guard lock(far_->mu);
      far_->commands.emplace_back(cmd);
      far_->ends.push_back(far);
      mine_.push_back(far);
      far_->threads.emplace_back([s = far_->script, c = std::string(cmd), far] {
        s(c, *far);
        far->Shutdown();
      });
      return base::StreamOf(std::move(pair->first));
    }
    void Close() override {
      std::lock_guard lock(far_->mu);
      if (done_.Closed()) return;
      far_->closes.fetch_add(1);
      for (auto& e : mine_) e->Shutdown();
      done_.Close();
    }
    const base::Signal& Done() const override { return done_; }

   private:
    FakeFar* far_;
    base::Signal done_;
    std::vector<std::shared_ptr<base::Conn>> mine_;
  };
};

std::string readUntilEnd(base::Conn& c) {
  std::string got;
  char buf[4096];
  while (true) {
    auto n = c.Read(buf, base::Clock::now() + 5s);
    if (!n || *n == 0) return got;
    got.append(buf, *n);
  }
}

// Waits for the far end to close (a detach or a closed pool).
void holdOpen(base::Conn& far) { readUntilEnd(far); }

const std::string kAccepted = "HTTP/1.1 200 OK\r\n\r\n";

template <typename F>
bool eventually(F&& f, std::chrono::milliseconds within = 5s) {
  return base::Eventually(std::forward<F>(f), within, 5ms);
}

struct Link : ::testing::Test {
  FakeFar far;
  std::atomic<int> dials{0};
  std::atomic<bool> unreachable{false};
  std::mutex peersMu;
  std::vector<std::string> closedPeers;
  std::string controlPath = paths::testing::TempDir() + "/c.sock";

  Timing fast() { return Timing{200ms, 40ms, 5ms, {}}; }

  Config config(delegation::Hub* hub = nullptr) {
    Config c;
    c.Dial = [this](const base::Context&,
                    const std::string&) -> base::Result<std::shared_ptr<p2p::net::Conn>> {
      dials.fetch_add(1);
      if (unreachable.load()) return base::Fail(base::Error("p2p: no path"));
      return std::shared_ptr<p2p::net::Conn>();
    };
    c.SSH = [this](std::shared_ptr<p2p::net::Conn>, const std::string& user,
                   const std::string& token) -> base::Result<std::shared_ptr<SSHConn>> {
      EXPECT_EQ(user, "ops");
      EXPECT_TRUE(token.starts_with("tandrel-peer-")) << token;
      far.logins.fetch_add(1);
      return std::shared_ptr<SSHConn>(std::make_shared<FakeFar::FakeSSHConn>(&far));
    };
    c.HostID = [] { return std::string(kHostID); };
    c.MachineName = [] { return std::string("Desk"); };
    c.ControlSocket = controlPath;
    c.Hub = hub;
    c.ClosePeer = [this](const std::string& id) {
      std::lock_guard lock(peersMu);
      closedPeers.push_back(id);
    };
    return c;
  }
  Target target(const char* id = kID) { return Target{id, "Kelm", "ops"}; }
};

TEST_F(Link, ThreeSlotsParkOnOneLoginAndShowPending) {
  far.script = [](const std::string&, base::Conn& c) {
    (void)c.Write("HTTP/1.1 200 OK\r\nX-Tandrel-Fleet: pending\r\n\r\n");
    holdOpen(c);
  };
  Linker l(config(), fast());
  ASSERT_TRUE(l.Attach(target()));
  ASSERT_TRUE(eventually([&] { return far.execs("") == 3 && l.Status().Linked; }));
  auto s = l.Status();
  EXPECT_TRUE(s.AwaitingApproval);
  EXPECT_EQ(s.Target, target());
  EXPECT_EQ(s.Error, "");
  EXPECT_EQ(far.logins.load(), 1) << "one SSH client carries all slots";
  EXPECT_EQ(far.execs(sshserver::MachineLinkVerb(kHostID, "Desk")), 3);
  base::Json saved;
  ASSERT_TRUE(settings::Get(settings::kAttachTarget, &saved));
  EXPECT_EQ(UnmarshalJSON(saved), target());
}

TEST_F(Link, RecordsWhatTheServerSaid) {
  struct Case {
    std::string name, reply;
    std::string want;
  } cases[] = {
      {"403 with message",
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 20\r\n\r\n{\"error\":\"go away\"}\n",
       "Kelm: go away"},
      {"403 without", "HTTP/1.1 403 Forbidden\r\n\r\n", "Kelm refused this machine"},
      {"404 of a peer that runs this program",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
       "Kelm didn't accept this machine (is it up to date?)"},
      {"garbage", std::string(5000, '\x01'), "Kelm didn't accept this machine (is it up to date?)"},
  };
  for (const auto& c : cases) {
    FakeFar f;
    f.script = [reply = c.reply](const std::string&, base::Conn& conn) { (void)conn.Write(reply); };
    Config cfg = config();
    cfg.SSH = [&f](std::shared_ptr<p2p::net::Conn>, const std::string&,
                   const std::string&) -> base::Result<std::shared_ptr<SSHConn>> {
      return std::shared_ptr<SSHConn>(std::make_shared<FakeFar::FakeSSHConn>(&f));
    };
    Linker l(cfg, Timing{10s, 10s, 10s, {}});
    ASSERT_TRUE(l.Attach(target()));
    EXPECT_TRUE(eventually([&] { return l.Status().Error == c.want && f.execs("") == 3; }))
        << c.name;
    EXPECT_FALSE(l.Status().Linked);
    // Every slot now sleeps (the refusal pause or the back-off): no further exec.
    int before = f.execs("");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(f.execs(""), before) << c.name << ": a slot must not spin";
    l.Detach(false);
  }
}

TEST_F(Link, RefusedExecAndUnreachableTargets) {
  far.script = [](const std::string&, base::Conn&) {};
  far.refuseExec = true;
  {
    Linker l(config(), fast());
    ASSERT_TRUE(l.Attach(target()));
    EXPECT_TRUE(eventually(
        [&] { return l.Status().Error == "Kelm didn't accept this machine (is it up to date?)"; }));
    l.Detach(false);
    EXPECT_EQ(far.logins.load(), 1) << "a refusal is not retried on a new client";
  }
  unreachable = true;
  Linker l(config(), fast());
  ASSERT_TRUE(l.Attach(target()));
  ASSERT_TRUE(eventually([&] { return dials.load() >= 12; }));
  l.Detach(false);
  EXPECT_EQ(l.Status().Error, "Can't reach Kelm") << "kept after Detach";
  std::lock_guard lock(peersMu);
  // Every slot forgets the path at its 2nd, 4th, ... failure.
  int d = dials.load();
  EXPECT_GE(static_cast<int>(closedPeers.size()), d / 2 - 3);
  EXPECT_LE(static_cast<int>(closedPeers.size()), d / 2);
  for (auto& id : closedPeers) EXPECT_EQ(id, kID);
}

// The pauses one slot takes, in order, in units of `unit`.
struct PauseLog {
  std::mutex mu;
  std::map<std::thread::id, std::vector<long>> bySlot;
  Timing timing() {
    Timing t{std::chrono::milliseconds(120),
             std::chrono::milliseconds(10),
             std::chrono::milliseconds(1),
             {}};
    t.sleep = [this](const base::Context& ctx, std::chrono::milliseconds d) {
      {
        std::lock_guard lock(mu);
        bySlot[std::this_thread::get_id()].push_back(d.count());
      }
      ctx.SleepFor(1ms);
    };
    return t;
  }
  std::vector<std::vector<long>> slots() {
    std::lock_guard lock(mu);
    std::vector<std::vector<long>> out;
    for (auto& [id, v] : bySlot) out.push_back(v);
    return out;
  }
};

TEST_F(Link, BackOffAndClosePeerCadenceOnADeadServer) {
  unreachable = true;
  PauseLog pauses;
  {
    Linker l(config(), pauses.timing());
    ASSERT_TRUE(l.Attach(target()));
    ASSERT_TRUE(eventually([&] {
      auto s = pauses.slots();
      return s.size() == 3 &&
             std::all_of(s.begin(), s.end(), [](auto& v) { return v.size() >= 8; });
    }));
  }
  for (auto& v : pauses.slots()) {
    v.resize(8);
    EXPECT_EQ(v, (std::vector<long>{1, 2, 4, 8, 10, 10, 10, 10}));
  }
  std::lock_guard lock(peersMu);
  int d = dials.load();
  // Each slot's every second failure, so half the dials give or take one per slot.
  EXPECT_GE(static_cast<int>(closedPeers.size()), d / 2 - 3);
  EXPECT_LE(static_cast<int>(closedPeers.size()), d / 2);
}

TEST_F(Link, FailedExecDropsTheClientAndRetriesOnceWithAFreshOne) {
  far.script = [](const std::string&, base::Conn& c) { holdOpen(c); };
  far.failExec = true;
  Linker l(config(), Timing{10s, 10s, 10s, {}});
  ASSERT_TRUE(l.Attach(target()));
  ASSERT_TRUE(eventually([&] { return l.Status().Error == "Can't reach Kelm"; }));
  ASSERT_TRUE(eventually([&] { return far.opens.load() == 6; })) << "two attempts per slot";
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(far.opens.load(), 6);
  EXPECT_GE(far.logins.load(), 2) << "the second attempt is on a fresh client";
  EXPECT_EQ(far.closes.load(), far.logins.load()) << "each failed client is closed";
}

TEST_F(Link, ControlVerbReachesTheControlSocket) {
  auto ln = base::Listener::ListenUnix(controlPath);
  ASSERT_TRUE(ln) << ln.error().Message();
  std::thread control([&] {
    auto c = ln->Accept();
    if (!c) return;
    char buf[64];
    auto n = c->Read(buf);
    std::string req(buf, n ? *n : 0);
    (void)c->Write("reply to " + req);
  });
  std::atomic<int> served{0};
  std::string got;
  base::Signal replied;
  far.script = [&](const std::string&, base::Conn& c) {
    (void)c.Write(kAccepted);
    if (served.fetch_add(1) != 0) return holdOpen(c);
    (void)c.Write("control\nGET /health");
    got = readUntilEnd(c);
    replied.Close();
  };
  Linker l(config(), fast());
  ASSERT_TRUE(l.Attach(target()));
  control.join();
  ASSERT_TRUE(eventually([&] { return far.execs("") >= 4; })) << "a served slot parks again";
  ASSERT_TRUE(replied.WaitFor(5s)) << "the channel ends after the control reply";
  EXPECT_EQ(got, "reply to GET /health");
  l.Detach(false);
}

TEST_F(Link, DelegationVerbReachesTheHub) {
  delegation::Hub hub(paths::testing::TempDir() + "/d.sock");
  ASSERT_TRUE(hub.Start());
  std::atomic<int> served{0};
  std::string got;
  base::Signal far1;
  far.script = [&](const std::string&, base::Conn& c) {
    (void)c.Write(kAccepted);
    if (served.fetch_add(1) != 0) return holdOpen(c);
    (void)c.Write("delegation-mcp\n");
    char buf[64];
    auto n = c.Read(buf, base::Clock::now() + 5s);
    got.assign(buf, n ? *n : 0);
    (void)c.Write("from kelm\n");
    far1.Close();
    holdOpen(c);
  };
  Linker l(config(&hub), fast());
  ASSERT_TRUE(l.Attach(target()));
  ASSERT_TRUE(eventually([&] { return hub.HadRelay(); }));
  auto shim = base::DialUnix(hub.Path(), base::Clock::now() + 5s);
  ASSERT_TRUE(shim);
  ASSERT_TRUE(shim->Write("tandrel-hello w1\n"));
  char buf[64];
  auto n = shim->Read(buf, base::Clock::now() + 5s);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "from kelm\n");
  EXPECT_TRUE(far1.WaitFor(5s));
  EXPECT_EQ(got, "tandrel-hello w1\n");
  shim->Shutdown();
  l.Detach(false);
}

TEST_F(Link, ADelegationOfferWhoseChannelClosedRefusesTheStream) {
  delegation::Hub hub(paths::testing::TempDir() + "/d.sock");
  ASSERT_TRUE(hub.Start());
  std::atomic<int> served{0};
  base::Signal ended;
  far.script = [&](const std::string&, base::Conn& c) {
    (void)c.Write(kAccepted);
    if (served.fetch_add(1) != 0) return holdOpen(c);
    (void)c.Write("delegation-mcp\n");
    c.ShutdownWrite();  // gone at once
    holdOpen(c);        // until the link has noticed and closed its end
    ended.Close();
  };
  Linker l(config(&hub), fast());
  ASSERT_TRUE(l.Attach(target()));
  ASSERT_TRUE(ended.WaitFor(5s));
  ASSERT_TRUE(hub.HadRelay());
  auto shim = base::DialUnix(hub.Path(), base::Clock::now() + 5s);
  ASSERT_TRUE(shim);
  ASSERT_TRUE(shim->Write("tandrel-hello w1\n"));
  char buf[64];
  auto n = shim->Read(buf, base::Clock::now() + 5s);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "tandrel-local\n") << "the dead offer refused the stream";
  shim->Shutdown();
  l.Detach(false);
}

TEST_F(Link, UnknownVerbAndCRLFVerbAreDropped) {
  std::atomic<int> served{0};
  far.script = [&](const std::string&, base::Conn& c) {
    (void)c.Write(kAccepted);
    int k = served.fetch_add(1);
    if (k == 0) (void)c.Write("control\r\n");
    if (k == 1) (void)c.Write("\x1b[2Jbogus\n");
    if (k <= 1) {
      readUntilEnd(c);  // the link closes it
      return;
    }
    holdOpen(c);
  };
  Linker l(config(), fast());
  ASSERT_TRUE(l.Attach(target()));
  EXPECT_TRUE(eventually([&] { return far.execs("") >= 5 && l.Status().Linked; }));
}

TEST_F(Link, AttachElsewhereEndsTheOldSlotsWithoutADetach) {
  far.script = [](const std::string&, base::Conn& c) {
    (void)c.Write(kAccepted);
    holdOpen(c);
  };
  Linker l(config(), fast());
  ASSERT_TRUE(l.Attach(target()));
  ASSERT_TRUE(eventually([&] { return far.execs("") == 3; }));
  ASSERT_TRUE(l.Attach(Target{kOtherID, "Other", "ops"}));
  ASSERT_TRUE(eventually([&] { return far.execs("") == 6 && l.Status().Linked; }));
  EXPECT_EQ(far.execs("tandrel-fatclient/1 machine-detach"), 0);
  EXPECT_EQ(far.logins.load(), 2) << "a client per device";
  EXPECT_EQ(far.closes.load(), 1) << "the previous pooled client is closed";
  EXPECT_EQ(l.Status().Target->ID, kOtherID);
  base::Json saved;
  ASSERT_TRUE(settings::Get(settings::kAttachTarget, &saved));
  EXPECT_EQ(UnmarshalJSON(saved)->ID, kOtherID);
}

TEST_F(Link, DetachWithForgetTellsTheServerAndClosesThePool) {
  std::atomic<bool> answered{false};
  far.script = [&](const std::string& cmd, base::Conn& c) {
    if (cmd.starts_with("tandrel-fatclient/1 machine-detach")) {
      (void)c.Write("HTTP/1.1 200 OK\r\n\r\n");
      answered = true;
      return;
    }
    (void)c.Write(kAccepted);
    holdOpen(c);
  };
  Linker l(config(), fast());
  ASSERT_TRUE(l.Attach(target()));
  ASSERT_TRUE(eventually([&] { return l.Status().Linked; }));
  l.Detach(true);
  EXPECT_FALSE(l.Status().Target);
  EXPECT_FALSE(l.Status().Linked);
  base::Json saved;
  EXPECT_FALSE(settings::Get(settings::kAttachTarget, &saved));
  ASSERT_TRUE(eventually([&] { return far.closes.load() == 1; }));
  // The far side marks its answer after writing it, so the pool may close first.
  EXPECT_TRUE(eventually([&] { return answered.load(); }));
  EXPECT_EQ(far.execs(sshserver::MachineDetachVerb(kHostID)), 1);
}

TEST_F(Link, ResumeAttachesOnlyASavedDeviceTarget) {
  far.script = [](const std::string&, base::Conn& c) {
    (void)c.Write(kAccepted);
    holdOpen(c);
  };
  struct Case {
    std::string saved;
    bool attaches;
  } cases[] = {
      {R"({"local":{"path":"x"}})", false},
      {R"({"device":{"id":"","name":"N","user":"ops"}})", false},
      {R"({"device":{"id":"x\nforged","name":"N","user":"ops"}})", false},
      {R"("junk")", false},
      {std::string(R"({"device":{"id":")") + kID + R"(","name":"N","user":"ops"}})", true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(settings::Set(settings::kAttachTarget, base::ParseJSON(c.saved)));
    Linker l(config(), fast());
    l.Resume();
    EXPECT_EQ(l.Status().Target.has_value(), c.attaches) << c.saved;
  }
  Linker l(config(), fast());
  auto refused = l.Attach(Target{"not-a-uuid", "N", "ops"});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(l.Status().Target);
}

}  // namespace
}  // namespace halvorn::machinelink
