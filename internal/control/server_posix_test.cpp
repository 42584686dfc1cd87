#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "base/tempdir_test.h"
#include "control/control.h"
#include "control/request_reader.h"

namespace halvorn::control {
namespace {

using namespace std::chrono_literals;

// Sends `bytes`, optionally half-closes, and reads until the server closes.
std::string roundTrip(const std::string& path, std::string_view bytes, bool halfClose = false,
                      base::Clock::duration wait = 10s) {
  auto conn = base::DialUnix(path, base::Clock::now() + wait);
  EXPECT_TRUE(conn) << conn.error().Message();
  if (!conn) return "";
  (void)conn->Write(bytes);  // a server that gives up early may refuse the rest
  if (halfClose) conn->ShutdownWrite();
  std::string out;
  char buf[4096];
  while (true) {
    auto n = conn->Read(buf, base::Clock::now() + wait);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

std::string healthRequest() { return "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"; }

class ServerTest : public ::testing::Test {
 protected:
  Handler echo() {
    return [this](Request& req) {
      ++calls_;
      return Reply({{"method", req.Method}, {"path", req.Path}, {"raw", req.Raw}});
    };
  }

  const base::TempDir dir_{"halvorn-ctl"};
  const std::string path_ = dir_.Path() + "/control.sock";
  std::atomic<int> calls_{0};
};

TEST_F(ServerTest, AnswersOneRequestPerConnection) {
  Server srv(echo());
  ASSERT_TRUE(srv.Listen(path_));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string reply = roundTrip(path_, "POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_TRUE(reply.ends_with(R"({"method":"POST","path":"/x","raw":"abcd"})")) << reply;
}

TEST_F(ServerTest, BadInputNeverReachesTheRoute) {
  Server srv(echo());
  ASSERT_TRUE(srv.Listen(path_));
  struct Case {
    const char* name;
    std::string bytes;
    std::string replyStart;  // empty: closed without a reply
  } cases[] = {
      {"one_field", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"short_body",
       "POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"a\":", "HTTP/1.1 400 Bad Request\r\n"},
      {"no_head_end", "GET /health HTTP/1.1\r\n", ""},
      {"nothing", "", ""},
      {"oversized_head", "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeaderBlock, 'a'), ""},
  };
  for (const auto& c : cases) {
    std::string reply = roundTrip(path_, c.bytes, true);
    if (c.replyStart.empty()) {
      EXPECT_EQ(reply, "") << c.name;
    } else {
      EXPECT_TRUE(reply.starts_with(c.replyStart)) << c.name << ": " << reply;
      EXPECT_TRUE(reply.ends_with(R"({"error":"Bad request"})")) << c.name;
    }
  }
  EXPECT_EQ(calls_.load(), 0);
  EXPECT_TRUE(roundTrip(path_, healthRequest()).starts_with("HTTP/1.1 200 OK"));
}

TEST_F(ServerTest, TakenOverConnectionGetsBytesAfterTheBody) {
  Server srv([](Request& req) {
    BufConn c = req.Conn();
    char buf[16];
    std::string got;
    while (got.size() < 5) {
      auto n = c.Read(buf);
      if (!n || *n == 0) break;
      got.append(buf, *n);
    }
    (void)c.Write("route says " + got);
    c.Close();
    return Reply({{"never", "sent"}});
  });
  ASSERT_TRUE(srv.Listen(path_));
  EXPECT_EQ(roundTrip(path_, "POST /vms/x/exec HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}FRAME"),
            "route says FRAME");
}

TEST_F(ServerTest, StaleSocketIsReplacedLiveOneIsNot) {
  {
    // A socket file with nobody behind it, as a killed daemon leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  Server first(echo());
  ASSERT_TRUE(first.Listen(path_));
  EXPECT_TRUE(roundTrip(path_, healthRequest()).starts_with("HTTP/1.1 200"));

  Server second(echo());
  auto st = second.Listen(path_);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("address already in use"), std::string::npos);
  EXPECT_TRUE(roundTrip(path_, healthRequest()).starts_with("HTTP/1.1 200"));
}

TEST_F(ServerTest, CloseStopsAcceptingAndWaitIdleSeesRequestsInFlight) {
  std::atomic<bool> release{false};
  Server srv([&](Request&) {
    while (!release.load()) std::this_thread::sleep_for(5ms);
    return Reply({{"ok", true}});
  });
  ASSERT_TRUE(srv.Listen(path_));
  std::string reply;
  std::jthread client([&] { reply = roundTrip(path_, healthRequest()); });
  // Wait until the request is in the route.
  auto until = base::Clock::now() + 5s;
  while (srv.WaitIdle(0ms) && base::Clock::now() < until) std::this_thread::sleep_for(5ms);

  srv.Close();
  EXPECT_FALSE(base::DialUnix(path_, base::Clock::now() + 1s));
  EXPECT_FALSE(srv.WaitIdle(100ms));
  release = true;
  EXPECT_TRUE(srv.WaitIdle(5s));
  client.join();
  EXPECT_TRUE(reply.ends_with(R"({"ok":true})")) << reply;
}

// Stop cuts off whatever is still open, so that joining the threads has an end: a route reading
// its taken-over connection, a request whose body is still coming, a connection never heard from.
TEST_F(ServerTest, StopEndsEveryOpenConnectionAndJoinsItsThreads) {
  std::atomic<bool> routeIn{false}, routeEnded{false};
  Server srv([&](Request& req) {
    BufConn c = req.Conn();
    routeIn = true;
    char buf[16];
    while (true) {
      auto n = c.Read(buf);
      if (!n || *n == 0) break;
    }
    routeEnded = true;
    return Reply({});
  });
  ASSERT_TRUE(srv.Listen(path_));
  auto dial = [&](std::string_view bytes) {
    auto c = base::DialUnix(path_, base::Clock::now() + 5s);
    EXPECT_TRUE(c);
    if (c && !bytes.empty()) {
      EXPECT_TRUE(c->Write(bytes));
    }
    return c ? std::move(*c) : base::Conn();
  };
  std::vector<base::Conn> clients;
  clients.push_back(dial("POST /vms/x/exec HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"));
  clients.push_back(dial("POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nab"));
  clients.push_back(dial(""));
  auto until = base::Clock::now() + 5s;
  while ((!routeIn || srv.WaitIdle(0ms)) && base::Clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(routeIn.load());

  auto stopped = std::async(std::launch::async, [&] { srv.Stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(routeEnded.load());
  for (auto& c : clients) {
    char buf[64];
    auto n = c.Read(buf, base::Clock::now() + 1s);
    EXPECT_TRUE(!n || *n == 0) << "the server left a connection open";
  }
}

TEST_F(ServerTest, ManyConnectionsAtOnce) {
  Server srv(echo());
  ASSERT_TRUE(srv.Listen(path_));
  constexpr int kClients = 200;
  std::vector<base::Conn> idle;  // connected and silent the whole time
  for (int i = 0; i < kClients; ++i) {
    auto c = base::DialUnix(path_, base::Clock::now() + 3s);
    ASSERT_TRUE(c);
    idle.push_back(std::move(*c));
  }
  std::atomic<int> good{0};
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < 32; ++i) {
      clients.emplace_back([&] {
        if (roundTrip(path_, healthRequest()).starts_with("HTTP/1.1 200")) ++good;
      });
    }
  }
  EXPECT_EQ(good.load(), 32);
  idle.clear();
  srv.Close();
  EXPECT_TRUE(srv.WaitIdle(60s)) << "connections that hang up are let go";
}

int threadCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

// Threads of this test program besides the server's tasks: the main one, the watcher, slack.
constexpr int kOtherThreads = 16;

TEST_F(ServerTest, IdleConnectionsLeaveHealthAnsweringAndThreadsBounded) {
  constexpr int kIdle = 1000;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max < 4 * kIdle) GTEST_SKIP() << "needs " << 4 * kIdle << " descriptors";
  const rlimit saved = files;
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

  int before = threadCount();
  {
    Server srv(echo());
    ASSERT_TRUE(srv.Listen(path_));
    std::vector<base::Conn> idle;  // connected and silent
    for (int i = 0; i < kIdle; ++i) {
      auto c = base::DialUnix(path_, base::Clock::now() + 10s);
      ASSERT_TRUE(c) << i << ": " << c.error().Message();
      idle.push_back(std::move(*c));
    }
    EXPECT_TRUE(roundTrip(path_, healthRequest()).starts_with("HTTP/1.1 200"));
    EXPECT_LE(threadCount() - before, kMaxConnectionTasks + kOtherThreads);
    char b;
    auto oldest = idle.front().Read(std::span(&b, 1), base::Clock::now() + 10s);
    ASSERT_TRUE(oldest);
    EXPECT_EQ(*oldest, 0u) << "the oldest silent connection makes room";
    EXPECT_EQ(calls_.load(), 1);
    idle.clear();
    srv.Close();
    EXPECT_TRUE(srv.WaitIdle(60s)) << "connections that hang up are let go";
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST_F(ServerTest, AConnectionSilentAtFirstIsServedWhenItSpeaks) {
  Server srv(echo());
  ASSERT_TRUE(srv.Listen(path_));
  auto c = base::DialUnix(path_, base::Clock::now() + 3s);
  ASSERT_TRUE(c);
  std::this_thread::sleep_for(200ms);  // well past the first-bytes grace
  ASSERT_TRUE(c->Write(healthRequest()));
  std::string out;
  char buf[4096];
  while (true) {
    auto n = c->Read(buf, base::Clock::now() + 10s);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  EXPECT_TRUE(out.starts_with("HTTP/1.1 200")) << out;
  EXPECT_EQ(calls_.load(), 1);
}

TEST_F(ServerTest, AtCapacityLaterRequestsWaitTheirTurn) {
  std::atomic<int> running{0}, most{0}, served{0};
  std::atomic<bool> release{false};
  Server srv([&](Request&) {
    int now = ++running;
    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
    while (!release.load()) std::this_thread::sleep_for(5ms);
    --running;
    ++served;
    return Reply({{"ok", true}});
  });
  ASSERT_TRUE(srv.Listen(path_));
  constexpr int kClients = kMaxConnectionTasks + 16;
  std::atomic<int> good{0};
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&] {
        // The last ones wait in the backlog until the first are released.
        if (roundTrip(path_, healthRequest(), false, 50s).ends_with(R"({"ok":true})")) ++good;
      });
    }
    auto until = base::Clock::now() + 40s;
    while (running.load() < kMaxConnectionTasks && base::Clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(running.load(), kMaxConnectionTasks) << "every task is busy";
    release = true;
  }
  EXPECT_EQ(good.load(), kClients);
  EXPECT_EQ(served.load(), kClients);
  EXPECT_LE(most.load(), kMaxConnectionTasks);
}

TEST_F(ServerTest, RefusesPeersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Server srv(echo());
  ASSERT_TRUE(srv.Listen(path_));
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    std::string reply = roundTrip(path_, healthRequest());
    ::_exit(reply.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "another user got a reply";
  EXPECT_EQ(calls_.load(), 0);
}

}  // namespace
}  // namespace halvorn::control
