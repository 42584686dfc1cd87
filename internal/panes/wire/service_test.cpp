// The server and the socket client together over a real socket, against a scripted host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/tempdir_test.h"
#include "panes/wire/connsource.h"
#include "panes/wire/fakehost_test.h"
#include "panes/wire/remoteattachment.h"
#include "panes/wire/server.h"
#include "panes/wire/socketclient.h"
#include "panes/wire/wire.h"

namespace halvorn::panes {
namespace {

using namespace std::chrono_literals;

class Service : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }
  void Start() {
    auto l = base::Listener::ListenUnix(path_);
    ASSERT_TRUE(l) << l.error().Message();
    listener_ = std::move(*l);
    server_ = std::make_unique<Server>(host_, [this] {
      std::lock_guard lock(host_.mu);
      host_.hellos++;
      return host_.windows;
    });
    serving_ = std::thread([this] { server_->Serve(listener_); });
  }
  void Stop() {
    listener_.Close();
    if (serving_.joinable()) serving_.join();
    server_->CloseConnections();
    std::filesystem::remove(path_);
  }
  int Hellos() {
    std::lock_guard lock(host_.mu);
    return host_.hellos;
  }
  std::unique_ptr<Client> client() {
    auto c = Dial(path_);
    EXPECT_TRUE(c) << c.error().Message();
    return c ? std::move(*c) : nullptr;
  }

  // A bare connection for sending whatever bytes a test needs.
  struct RawClient {
    base::Conn conn;
    ConnSource src{conn};
    BufReader reader{src};
    explicit RawClient(base::Conn c) : conn(std::move(c)) {}
    void Send(std::string_view bytes) { ASSERT_TRUE(conn.Write(bytes)); }
    std::string Line() {
      src.SetDeadline(base::Clock::now() + 5s);
      auto l = readLine(reader);
      return l ? *l : "<" + l.error().Message() + ">";
    }
  };
  std::unique_ptr<RawClient> Raw() {
    auto c = base::DialUnix(path_, base::Clock::now() + 2s);
    EXPECT_TRUE(c);
    return std::make_unique<RawClient>(std::move(*c));
  }

  const base::TempDir dir_{"panesvc"};
  const std::string path_ = dir_.Path() + "/panes.sock";
  FakeHost host_;
  base::Listener listener_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
};

TEST_F(Service, RepliesInOrderAndSurvivesBadLines) {
  auto r = Raw();
  r->Send("{\"op\":\"get\"}\n{\"op\":\"select-window\",\"index\":2}\n\n");
  EXPECT_EQ(r->Line(), "{\"ok\":true,\"result\":" + base::WriteJSON(base::ToJson([] {
                         Window w;
                         w.ID = "@0";
                         w.Name = "bash";
                         w.Alive = true;
                         return w;
                       }())) +
                           "}\n");
  EXPECT_EQ(r->Line(), "{\"ok\":true}\n");
  EXPECT_EQ(r->Line(), "{\"ok\":false,\"error\":\"bad request: unexpected end of JSON input\"}\n");
  const std::pair<const char*, const char*> cases[] = {
      {"{\"op\":\"bogus\\\"x\"}\n", R"({"ok":false,"error":"unknown op \"bogus\\\"x\""})"},
      {"{\"op\":\"GET\"}\n", R"({"ok":false,"error":"unknown op \"GET\""})"},
      {"{\"op\":\"new-window\"}\n", R"({"ok":false,"error":"new-window: no request"})"},
      {"{\"op\":\"get\",\"index\":9}\n",
       R"({"ok":false,"error":"can't find window: 9","code":"nowindow"})"},
      {"{\"op\":\"delete-buffer\",\"name\":\"b\"}\n",
       R"({"ok":false,"error":"no buffer b","code":"nobuffer"})"},
      {"[\"op\"]\n", nullptr},
      {"{\"op\":\"get\",\"index\":\"1\"}\n", nullptr},
      {"{\"op\":\"new-window\",\"newWindow\":{\"argv\":\"bash\"}}\n", nullptr},
  };
  for (const auto& [line, want] : cases) {
    r->Send(line);
    std::string got = r->Line();
    if (want) {
      EXPECT_EQ(got, std::string(want) + "\n") << line;
    } else {
      EXPECT_TRUE(got.starts_with("{\"ok\":false,\"error\":\"bad request: ")) << got;
    }
  }
  r->Send("{\"op\":\"hello\",\"version\":1}\n");
  EXPECT_TRUE(r->Line().starts_with("{\"ok\":true,\"result\":{\"version\":1,\"windows\":0,"));
}

TEST_F(Service, ClientOperationsCarryTheirArguments) {
  auto c = client();
  ASSERT_TRUE(c);
  NewWindowRequest nw;
  nw.Name = "w";
  nw.Argv = {"bash", "-l"};
  auto w = c->NewWindow(nw);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Index, 4);
  EXPECT_TRUE(c->RefreshClient("client-1", std::nullopt, 80, 24));
  EXPECT_TRUE(c->RefreshClient("client-1", false, 0, 0));
  EXPECT_TRUE(c->SendKeys(2, {"C-c", "Enter"}, true));
  EXPECT_TRUE(c->Paste(1, "a\nb", true, false));
  EXPECT_TRUE(c->PasteBuffer("buffer0", 0, false, true, true));
  EXPECT_TRUE(c->SetBuffer("", std::string(5, '\0')));
  EXPECT_TRUE(c->ResizeWindow(3, 0, 30));
  CaptureOptions co;
  co.Start = 0;
  co.Join = true;
  auto text = c->Capture(0, co);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "line1\nline2\n");
  auto n = c->DetachSession("tag");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3);
  auto list = c->List(true);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 5u);
  auto procs = c->ProcTable();
  ASSERT_TRUE(procs);
  EXPECT_EQ(procs->size(), 1u);
  auto opt = c->ShowOption(0, "@x");
  ASSERT_TRUE(opt);
  EXPECT_FALSE(opt->Set);
  EXPECT_EQ(opt->Value, "");
  EXPECT_EQ(host_.Calls(), (std::vector<std::string>{
                               "new-window w argv=bash,-l",
                               "refresh-client client-1 absent 80x24",
                               "refresh-client client-1 false 0x0",
                               "send-keys 2 C-c,Enter true",
                               "paste 1 a\nb true false",
                               "paste-buffer buffer0 0 false true true",
                               "set-buffer  5",
                               "resize-window 3 0x30",
                               "capture 0 start=0 join=true",
                               "detach-session tag",
                               "list true",
                               "proc-table",
                               "show-option 0 @x",
                           }));
}

TEST_F(Service, BriefRecordsAndAssignedEnvironmentReachTheHost) {
  auto c = client();
  ASSERT_TRUE(c);
  NewWindowRequest nw;
  nw.Name = "e";
  nw.Argv = {"sh"};
  nw.Env = {"A=1", "TMUX=x"};
  nw.SetEnv = {"TMUX=x"};
  ASSERT_TRUE(c->NewWindow(nw));
  ASSERT_TRUE(c->Get(0));
  ASSERT_TRUE(c->GetBrief(0));
  auto brief = c->ListBrief(false);
  ASSERT_TRUE(brief);
  EXPECT_EQ(brief->size(), 3u);
  ASSERT_TRUE(c->List(false));
  EXPECT_EQ(host_.Calls(),
            (std::vector<std::string>{"new-window e argv=sh setEnv=TMUX=x", "get 0", "get-brief 0",
                                      "list-brief false", "list false"}));
}

TEST_F(Service, TargetedOperationsCarryTheTargetInPlaceOfTheIndex) {
  auto c = client();
  ASSERT_TRUE(c);
  CaptureOptions join;
  join.Join = true;
  auto text = c->CaptureAt({3, "%5"}, join);
  ASSERT_TRUE(text) << text.error().Message();
  // The invalid byte comes back as U+FFFD, as the writer gives every invalid byte.
  std::string want = FakeHost::capturedAt;
  want.replace(want.find('\xff'), 1, "\xef\xbf\xbd");
  EXPECT_EQ(*text, want);
  ASSERT_TRUE(c->SendKeysAt({std::nullopt, "%2"}, {"a", "b"}, true));
  ASSERT_TRUE(c->SendKeysAt({}, {"Enter"}, false));
  auto missing = c->CaptureAt({9, ""}, {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNoWindow));
  EXPECT_TRUE(c->Capture(1, {})) << "the index form still serves";
  auto current = c->GetAt({}, true);
  ASSERT_TRUE(current) << current.error().Message();
  EXPECT_EQ(current->Index, 2);
  auto gone = c->GetAt({9, ""}, false);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(ErrNoWindow));
  EXPECT_TRUE(c->Get(0)) << "the index form of get still serves";
  EXPECT_EQ(host_.Calls(),
            (std::vector<std::string>{"capture-at 3 %5 join=true", "send-keys-at - %2 a,b true",
                                      "send-keys-at - - Enter false", "capture-at 9 - join=false",
                                      "capture 1 start=99 join=false", "get-at - - brief=true",
                                      "get-at 9 - brief=false", "get 0"}));
}

TEST_F(Service, HostFailuresMatchTheirSentinelsAndKeepTheConnection) {
  auto c = client();
  ASSERT_TRUE(c);
  auto w = c->Get(9);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Message(), "can't find window: 9");
  EXPECT_TRUE(w.error().Is(ErrNoWindow));
  EXPECT_FALSE(w.error().Is(ErrNoBuffer));
  auto d = c->DeleteBuffer("x");
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().Is(ErrNoBuffer));
  EXPECT_TRUE(c->Get(0));
  EXPECT_EQ(Hellos(), 1) << "the connection survived host failures";
}

TEST_F(Service, ShutdownRefusesWithWindowsUnlessForced) {
  {
    std::lock_guard lock(host_.mu);
    host_.windows = 2;
  }
  auto r = Raw();
  r->Send("{\"op\":\"shutdown\"}\n");
  EXPECT_EQ(r->Line(), "{\"ok\":false,\"error\":\"pane host has 2 windows\"}\n");
  EXPECT_FALSE(listener_.Closed());
  r->Send("{\"op\":\"shutdown\",\"force\":true}\n");
  EXPECT_EQ(r->Line(), "{\"ok\":true}\n");
  serving_.join();
  EXPECT_TRUE(listener_.Closed());
  EXPECT_EQ(r->Line(), "<EOF>") << "the connection that asked is ended";
}

TEST_F(Service, ReadOnlyOpsRetryOnceAfterARestartOthersFailOnce) {
  auto c = client();
  ASSERT_TRUE(c);
  Stop();
  Start();
  auto list = c->List(false);
  EXPECT_TRUE(list) << list.error().Message();
  Stop();
  Start();
  auto keys = c->SendKeys(0, {"x"}, false);
  ASSERT_FALSE(keys);
  EXPECT_TRUE(keys.error().Message().starts_with("pane host: ")) << keys.error().Message();
  EXPECT_TRUE(c->SendKeys(0, {"y"}, false));
  auto calls = host_.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "send-keys 0 x false"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "send-keys 0 y false"), 1);
  EXPECT_TRUE(c->Close());
  EXPECT_TRUE(c->List(false)) << "a closed client connects again";
}

TEST_F(Service, DialWithoutAPaneHostIsTheDialFailure) {
  Stop();
  auto c = Dial(path_);
  ASSERT_FALSE(c);
  EXPECT_FALSE(c.error().Message().starts_with("pane host: ")) << c.error().Message();
  Start();
}

TEST_F(Service, QuickClientSendsItsHelloWithTheFirstRequest) {
  Stop();
  ASSERT_FALSE(DialQuick(path_)) << "no pane host is still the dial failure";
  Start();
  auto c = DialQuick(path_);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(Hellos(), 0) << "dialling alone says nothing";
  auto w = (*c)->Get(9);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().Is(ErrNoWindow));
  EXPECT_TRUE((*c)->Get(0));
  EXPECT_EQ(Hellos(), 1) << "one hello per connection";
  Stop();
  Start();
  EXPECT_TRUE((*c)->List(true)) << "a read-only op still retries on a fresh connection";
  EXPECT_EQ(Hellos(), 2);
}

TEST_F(Service, QuickClientWritesHelloAndRequestBeforeAnyReply) {
  Stop();
  auto l = base::Listener::ListenUnix(path_);
  ASSERT_TRUE(l);
  // A pane host that answers only once both lines are in: a client waiting for the hello's
  // reply first would time out here.
  std::thread peer([&] {
    auto conn = l->Accept();
    ASSERT_TRUE(conn);
    std::string got;
    char buf[4096];
    while (std::count(got.begin(), got.end(), '\n') < 2) {
      auto n = conn->Read(buf, base::Clock::now() + 2s);
      if (!n || *n == 0) return;
      got.append(buf, *n);
    }
    EXPECT_EQ(got, "{\"op\":\"hello\",\"version\":1}\n{\"op\":\"select-window\",\"index\":3}\n");
    (void)conn->Write(
        "{\"ok\":true,\"result\":{\"version\":1,\"windows\":1,\"pid\":7}}\n{\"ok\":true}\n");
    (void)conn->Read(buf, base::Clock::now() + 2s);
  });
  auto c = DialQuick(path_);
  ASSERT_TRUE(c);
  auto s = (*c)->SelectWindow(3);
  EXPECT_TRUE(s) << s.error().Message();
  (void)(*c)->Close();
  peer.join();
  l->Close();
  std::filesystem::remove(path_);
  Start();
}

TEST_F(Service, AttachmentCarriesOutputInputResizeAndExit) {
  auto c = client();
  ASSERT_TRUE(c);
  AttachRequest req;
  req.Cols = 120;
  req.Rows = 40;
  req.Session = "s1";
  auto att = c->AttachWith(req);
  ASSERT_TRUE(att) << att.error().Message();
  auto& fa = *host_.model.programs[0];
  fa.Push("repaint");
  fa.Push("hello");
  std::string got;
  char buf[3];
  while (got.size() < 12) {
    auto n = (*att)->Read(buf);
    ASSERT_TRUE(n && *n > 0);
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "repainthello");

  ASSERT_TRUE((*att)->Write("abc"));
  ASSERT_TRUE((*att)->Resize(100, 30));
  auto big = (*att)->Write(std::string(3 << 20, 'q'));
  ASSERT_TRUE(big);
  EXPECT_EQ(*big, size_t{3} << 20);
  EXPECT_TRUE(fa.WaitFor([](testing::FakeProgram& a) { return a.writes.size() == 4; }));
  {
    std::lock_guard lock(fa.mu);
    EXPECT_EQ(fa.writes[0], "abc");
    for (int i = 1; i < 4; ++i) EXPECT_EQ(fa.writes[i].size(), size_t{1} << 20);
    ASSERT_EQ(fa.resizes.size(), 1u);
    EXPECT_EQ(fa.resizes[0], std::make_pair(int64_t{100}, int64_t{30}));
  }
  EXPECT_FALSE((*att)->Exited().Closed());
  fa.Push("bye");
  fa.End(-2);
  got.clear();
  while (true) {
    auto n = (*att)->Read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "bye");
  EXPECT_TRUE((*att)->Exited().Closed());
  EXPECT_EQ((*att)->ExitCode(), -2);
  EXPECT_EQ(host_.Calls().back(), "attach 0 120x40 passive=false session=s1");
  EXPECT_TRUE((*att)->Close());
  EXPECT_TRUE((*att)->Close());
}

TEST_F(Service, AttachToAMissingWindowFailsWithItsSentinel) {
  auto c = client();
  ASSERT_TRUE(c);
  auto att = c->Attach(7, 80, 24, false);
  ASSERT_FALSE(att);
  EXPECT_TRUE(att.error().Is(ErrNoWindow));
  EXPECT_EQ(att.error().Message(), "can't find window: 7");
  auto r = Raw();
  r->Send("{\"op\":\"attach\",\"attach\":{\"index\":7,\"cols\":1,\"rows\":1}}\n");
  EXPECT_EQ(r->Line(), "{\"ok\":false,\"error\":\"can't find window: 7\",\"code\":\"nowindow\"}\n");
  EXPECT_EQ(r->Line(), "<EOF>");
}

TEST_F(Service, AttachWithoutAnObjectIsWindowZero) {
  auto r = Raw();
  r->Send("{\"op\":\"attach\"}\n");
  EXPECT_EQ(r->Line(), "{\"ok\":true}\n");
  EXPECT_EQ(host_.Calls().back(), "attach 0 0x0 passive=false session=");
}

TEST_F(Service, ClosedStreamWithoutExitLeavesExitUnfired) {
  auto c = client();
  ASSERT_TRUE(c);
  auto att = c->Attach(0, 80, 24, false);
  ASSERT_TRUE(att);
  host_.model.programs[0]->End(std::nullopt);
  char buf[16];
  auto n = (*att)->Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_FALSE((*att)->Exited().Closed());
  EXPECT_EQ((*att)->ExitCode(), 0);
}

TEST_F(Service, InputToAnEndedProgramIsDroppedWithoutEndingTheAttachment) {
  auto c = client();
  ASSERT_TRUE(c);
  auto att = c->Attach(0, 80, 24, false);
  ASSERT_TRUE(att);
  auto& fa = *host_.model.programs[0];
  {
    std::lock_guard lock(fa.mu);
    fa.failWrites = true;
  }
  ASSERT_TRUE((*att)->Write("lost"));
  ASSERT_TRUE((*att)->Resize(90, 20));
  EXPECT_TRUE(fa.WaitFor([](testing::FakeProgram& a) { return a.resizes.size() == 1; }));
  std::lock_guard lock(fa.mu);
  EXPECT_FALSE(fa.closed);
  EXPECT_TRUE(fa.writes.empty());
}

TEST_F(Service, BadFramesEndOnlyTheirOwnAttachment) {
  struct Case {
    const char* name;
    std::string bytes;
    bool closeAfter;
  };
  std::string over = std::string("d") + std::string("\x00\x10\x00\x01", 4);
  const Case cases[] = {
      {"frame over 1 MiB", over, false},
      {"client vanishes mid-frame", encodeFrame('d', "hello").substr(0, 6), true},
      {"json after attach reads as a frame header", "{\"op\":\"list\"}\n", false},
  };
  auto other = client();
  ASSERT_TRUE(other);
  for (const auto& c : cases) {
    auto fa = host_.model.programs[0] = std::make_shared<testing::FakeProgram>();
    auto r = Raw();
    r->Send("{\"op\":\"attach\"}\n");
    ASSERT_EQ(r->Line(), "{\"ok\":true}\n") << c.name;
    r->Send(encodeFrame('d', std::string(maxFrameBytes, 'a')));
    r->Send(encodeFrame('z', "ignored kind"));
    r->Send(c.bytes);
    if (c.closeAfter) r->conn.Shutdown();
    EXPECT_TRUE(fa->WaitFor([](testing::FakeProgram& a) { return a.closed; })) << c.name;
    {
      std::lock_guard lock(fa->mu);
      ASSERT_EQ(fa->writes.size(), 1u) << c.name << ": a frame of exactly 1 MiB is accepted";
    }
    EXPECT_TRUE(other->Get(0)) << c.name << ": other clients are still served";
  }
}

// A host whose attachments cannot hand their output over relays whatever was passed with the
// attach: the client reads its first frame as output, not as a taken terminal.
TEST_F(Service, PassedDescriptorWithoutATakingHostIsRelayed) {
  auto passed = base::ConnPair();  // any descriptor; Windows sockets carry none anyway
  ASSERT_TRUE(passed);
  AttachRequest req;
  req.Cols = 80;
  req.Rows = 24;
  host_.model.programs[0]->Push("repaint");
  auto att = DialAttach(path_, req, passed->first.Native());
  ASSERT_TRUE(att) << att.error().Message();
  EXPECT_FALSE((*att)->TakesTerminal());
  char buf[16];
  auto n = (*att)->Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string_view(buf, *n), "repaint");
}

// The first frame after the reply says whether the host took the passed terminal; with it taken
// the stream carries only its end: a detach at the terminal or the program's exit.
TEST(RemoteAttachmentFrames, FirstFrameTellsWhetherTheTerminalWasTaken) {
  struct Case {
    const char* name;
    std::string frames;
    bool takes;
    std::string output;
    bool detached;
    bool exited;
  };
  const std::string t = encodeFrame(frameTerminal, ""), e = encodeFrame(frameInputEnd, "");
  const std::string x3 = encodeFrame(frameExit, encodeExitCode(3));
  const Case cases[] = {
      {"output first: relayed", encodeFrame(frameData, "repaint") + x3, false, "repaint", false,
       true},
      {"taken, then a detach", t + e, true, "", true, false},
      {"taken, then the exit", t + x3, true, "", false, true},
      {"unknown kinds are passed over", encodeFrame('z', "?") + t + e, true, "", true, false},
      {"an empty output frame is output", encodeFrame(frameData, "") + t + e, false, "", true,
       false},
      {"the end before any frame", "", false, "", false, false},
  };
  for (const auto& c : cases) {
    auto pair = base::ConnPair();
    ASSERT_TRUE(pair);
    RemoteAttachment att(std::move(pair->first));
    ASSERT_TRUE(pair->second.Write("{\"ok\":true}\n" + c.frames)) << c.name;
    pair->second.ShutdownWrite();
    ASSERT_TRUE(att.handshake("{\"op\":\"attach\"}\n", base::Clock::now() + 5s)) << c.name;
    EXPECT_EQ(att.TakesTerminal(), c.takes) << c.name;
    std::string got;
    char buf[16];
    for (auto n = att.Read(buf); n && *n > 0; n = att.Read(buf)) got.append(buf, *n);
    EXPECT_EQ(got, c.output) << c.name;
    EXPECT_EQ(att.Detached(), c.detached) << c.name;
    EXPECT_EQ(att.Exited().Closed(), c.exited) << c.name;
    if (c.exited) {
      EXPECT_EQ(att.ExitCode(), 3) << c.name;
    }
  }
}

}  // namespace
}  // namespace halvorn::panes
