// The interactive exec row through a real control server: the request is taken over and the
// bridge writes its own head and frames on the connection.
#include <gtest/gtest.h>

#include "base/tempdir_test.h"
#include "control/api.h"
#include "hostexec/vms/interactive.h"
#include "pty/pty.h"

namespace halvorn::control {
namespace {

using namespace std::chrono_literals;

std::string request(std::string_view body) {
  return "POST /vms/1/exec HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

std::string frame(uint8_t type, std::string_view payload) {
  uint32_t n = static_cast<uint32_t>(payload.size());
  std::string f{static_cast<char>(type), static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                static_cast<char>(n >> 8), static_cast<char>(n)};
  return f + std::string(payload);
}

class InteractiveRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_ = std::make_unique<Server>([this](Request& req) { return api_.Route(req); });
    ASSERT_TRUE(srv_->Listen(dir_.Path() + "/control.sock"));
  }
  void TearDown() override {
    hostexec::SetOpenTerminal(nullptr);
    srv_->Close();
  }
  base::Conn dial() {
    auto c = base::DialUnix(dir_.Path() + "/control.sock", base::Clock::now() + 3s);
    EXPECT_TRUE(c) << c.error().Message();
    return c ? std::move(*c) : base::Conn();
  }
  static std::string readAll(base::Conn& c) {
    std::string out;
    char buf[4096];
    for (;;) {
      auto n = c.Read(buf, base::Clock::now() + 20s);
      if (!n || *n == 0) return out;
      out.append(buf, *n);
    }
  }

  // Only the interactive row runs: the engine never reaches a pane host.
  API api_{std::make_shared<sessions::Engine>(
               [] { return base::Result<std::unique_ptr<panes::Client>>(base::Failf("unused")); }),
           nullptr};
  const base::TempDir dir_{"halvorn-ctl"};
  std::unique_ptr<Server> srv_;
};

TEST_F(InteractiveRoute, FailuresCarryTheirOwnHead) {
  base::Conn c = dial();
  ASSERT_TRUE(c.Write(request(R"({"interactive":true,"view":true})")));
  std::string body = R"({"error":"couldn't start a terminal: no pane host"})";
  EXPECT_EQ(readAll(c), "HTTP/1.1 500 Error\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

TEST_F(InteractiveRoute, BytesSentWithTheRequestReachTheTerminal) {
  hostexec::SetOpenTerminal([](const std::string& command, const hostexec::EnvList& env,
                               const std::string& dir, int64_t cols,
                               int64_t rows) -> base::Result<std::unique_ptr<hostexec::Terminal>> {
    auto p =
        pty::Start({"/bin/bash", "--noprofile", "--norc", "-c", command}, "", env, dir, cols, rows);
    if (!p) return base::Fail(p.error());
    return hostexec::AdoptProcess(std::move(*p));
  });
  base::Conn c = dial();
  // The first frame travels in the same write as the request, so the server's reader holds it.
  ASSERT_TRUE(c.Write(request(R"({"interactive":true,"command":"read -r x; echo got:$x"})") +
                      frame(0, "hi\r")));
  EXPECT_TRUE(srv_->WaitIdle(5s)) << "a taken-over connection does not hold up shutdown";
  std::string out = readAll(c);
  EXPECT_TRUE(
      out.starts_with("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Connection: close\r\n\r\n"))
      << out;
  EXPECT_NE(out.find("got:hi"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(frame(2, std::string(4, '\0')))) << "the exit frame comes last";
}

}  // namespace
}  // namespace halvorn::control
