#include <gtest/gtest.h>

#include <condition_variable>
#include <list>

#include "base/strings.h"
#include "shims/tmux/commands.h"
#include "shims/tmux/recorder_test.h"

namespace halvorn::shims {
namespace {

using Words = std::vector<std::string>;

// Blocks every read after its chunks until released. The reader thread is never joined, so
// each one lives for the whole test program.
class GateInput : public Input {
 public:
  explicit GateInput(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
  base::Result<size_t> Read(std::span<char> buf) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !chunks_.empty() || open_; });
    if (chunks_.empty()) return size_t{0};
    std::string c = std::move(chunks_.front());
    chunks_.pop_front();
    std::copy(c.begin(), c.end(), buf.begin());
    return c.size();
  }
  void release() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  bool open_ = false;
};

// An input kept until the program ends: the reader thread that reads it is never joined, so
// nothing orders its last read before an exit-time destructor; the list is never destroyed.
Input* kept(std::deque<std::string> chunks) {
  static std::mutex mu;
  static auto& inputs = *new std::list<ChunkInput>;
  std::lock_guard lock(mu);
  return &inputs.emplace_back(std::move(chunks));
}

struct AttachRun {
  explicit AttachRun(RecordingClient* c, Input* input) : t(c) {
    t.r.in = input;
    t.r.out = &out;
  }
  int attach(int64_t index, bool readOnly = false) { return shims::attach(t.r, index, readOnly); }
  TestRun t;
  LockedOutput out;
};

std::vector<panes::Window> threeWindows() {
  return {window(0, "zero"), window(1, "one", true), window(2, "two")};
}

TEST(TmuxAttach, PrefixKeys) {
  struct KeyCase {
    std::deque<std::string> input;
    bool readOnly;
    int status;
    std::string out;
    Words typed;
    Words attaches;
  };
  const std::string detached = "\r\n[detached (from session tandrel)]\r\n";
  const KeyCase cases[] = {
      {{"ls\r\x02"
        "d",
        "never read"},
       false,
       0,
       "<window 1>" + detached,
       {"@1:ls\r"},
       {"attach 1 80x24"}},
      {{"a\x02", "xb\x02\x02",
        "\x02"
        "d"},
       false,
       0,
       "<window 1>" + detached,
       {"@1:a", "@1:\x02xb\x02"},
       {"attach 1 80x24"}},
      {{"q\x02n",
        "after\x02"
        "d"},
       false,
       0,
       "<window 1><window 2>" + detached,
       {"@1:q", "@2:after"},
       {"attach 1 80x24", "attach 2 80x24"}},
      {{"\x02nrest\x02"
        "d"},
       false,
       0,
       "<window 1><window 2>" + detached,
       {"@2:rest"},
       {"attach 1 80x24", "attach 2 80x24"}},
      {{"\x02p\x02p\x02"
        "d"},
       false,
       0,
       "<window 1><window 0><window 2>" + detached,
       {},
       {"attach 1 80x24", "attach 0 80x24", "attach 2 80x24"}},
      {{"\x02"
        "5x\x02"
        "0\x02"
        "d"},
       false,
       0,
       "<window 1><window 0>" + detached,
       {"@1:x"},
       {"attach 1 80x24", "attach 0 80x24"}},
      {{"typed\x02"
        "d"},
       true,
       0,
       "<window 1>" + detached,
       {},
       {"attach 1 80x24"}},
      {{}, false, 0, "<window 1>", {}, {"attach 1 80x24"}},
  };
  for (const auto& c : cases) {
    RecordingClient fc;
    fc.windows = threeWindows();
    AttachRun a(&fc, kept(c.input));
    std::string what = base::Join(std::vector<std::string>(c.input.begin(), c.input.end()), "+");
    EXPECT_EQ(a.attach(1, c.readOnly), c.status) << what;
    // An empty input may end before the repaint was copied.
    if (!c.input.empty()) {
      EXPECT_EQ(a.out.text(), c.out) << what;
    }
    std::lock_guard lock(fc.mu);
    EXPECT_EQ(fc.typed, c.typed) << what;
    Words attaches;
    for (const auto& call : fc.calls) {
      if (call.starts_with("attach")) attaches.push_back(call);
    }
    EXPECT_EQ(attaches, c.attaches) << what;
  }
}

TEST(TmuxAttach, EndsAndRefusals) {
  RecordingClient fc;
  fc.windows = threeWindows();
  fc.exitOnAttach = true;
  static GateInput blocked({});
  AttachRun exits(&fc, &blocked);
  EXPECT_EQ(exits.attach(1), 0);
  EXPECT_EQ(exits.out.text(), "<window 1>\r\n[exited]\r\n");

  RecordingClient other;
  other.windows = threeWindows();
  AttachRun missing(&other, kept({}));
  EXPECT_EQ(missing.attach(7), 1);
  EXPECT_EQ(missing.t.err.text, "can't find window: 7\n");

  for (auto env : {std::map<std::string, std::string>{{"TANDREL_WINDOW", "1"}},
                   std::map<std::string, std::string>{{"TMUX_PANE", "%1"}}}) {
    RecordingClient self;
    self.windows = threeWindows();
    TestRun t(&self, env);
    EXPECT_EQ(t.r.main(Words{"attach-session"}), 1);
    EXPECT_EQ(t.err.text, "sessions should be nested with care, unset $TMUX to force\n");
    EXPECT_TRUE(self.calls.empty());
  }
  RecordingClient self;
  self.windows = threeWindows();
  TestRun t(&self, {{"TANDREL_WINDOW", "1"}});
  t.r.in = kept({});
  EXPECT_EQ(t.r.main(Words{"attach-session", "-t", ":2"}), 0) << "another window may be attached";
  EXPECT_EQ(self.calls, Words{"attach 2 80x24"});
  blocked.release();
}

TEST(TmuxAttach, AttachSessionTargets) {
  struct TargetCase {
    Words args;
    int status;
    std::string err;
    std::optional<int64_t> to;
    bool ro;
  };
  const TargetCase cases[] = {
      {{"attach-session", "-t", "3"}, 1, "can't find session: 3\n", std::nullopt, false},
      {{"attach-session", "-t", ":2", "-r"}, 0, "", 2, true},
      {{"attach-session", "-t", "@0"}, 0, "", 0, false},
      {{"attach-session"}, 0, "", 1, false},
      {{"new-session", "-d"}, 0, "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    RecordingClient fc;
    fc.windows = threeWindows();
    TestRun t(&fc);
    // The attach itself is left out: only what the command asked for is looked at.
    std::vector<std::string> words(c.args.begin(), c.args.end());
    auto list = parseList(words);
    ASSERT_TRUE(list);
    auto st = list->front().spec->run(t.r, list->front().args);
    EXPECT_EQ(st ? 0 : 1, c.status) << base::Join(c.args, " ");
    if (!st) {
      EXPECT_EQ(st.error().Message() + "\n", c.err);
    }
    EXPECT_EQ(t.r.attachTo, c.to) << base::Join(c.args, " ");
    EXPECT_EQ(t.r.attachRO, c.ro);
  }
}

}  // namespace
}  // namespace halvorn::shims
