#include "shims/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvorn::shims {
namespace {

// Each write as it reached the stream, in order, tagged with the stream's name.
struct Recorder : Output {
  Recorder(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
  base::Status Write(std::string_view bytes) override {
    log.push_back(name + ":" + std::string(bytes));
    return {};
  }
  std::vector<std::string>& log;
  std::string name;
};

TEST(Streams, HeldResultsGoOutOnceAndBeforeMessages) {
  std::vector<std::string> log;
  Recorder out(log, "out"), err(log, "err");
  HeldOutput held(out);
  MessageOutput messages(err, held);
  ASSERT_TRUE(held.Write("a\n"));
  ASSERT_TRUE(held.Write("b\n"));
  EXPECT_TRUE(log.empty()) << "nothing leaves before the flush";
  ASSERT_TRUE(messages.Write("oops\n"));
  ASSERT_TRUE(held.Write("c\n"));
  ASSERT_TRUE(held.Flush());
  EXPECT_EQ(log, (std::vector<std::string>{"out:a\nb\n", "err:oops\n", "out:c\n"}));
}

TEST(Streams, AnEmptyRunWritesNothing) {
  std::vector<std::string> log;
  Recorder out(log, "out");
  HeldOutput held(out);
  ASSERT_TRUE(held.Flush());
  ASSERT_TRUE(held.Flush());
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace halvorn::shims
