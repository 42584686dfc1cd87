#include "ctlclient/ctlclient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/env.h"
#include "base/tempdir.h"
#include "paths/paths.h"

namespace halvorn::ctlclient {
namespace {

// Every call without a socket path goes to control.sock in this private data folder.
const std::string kDataDir = [] {
  std::string dir = base::MakeTempDir("halvorn-ctlc-").value();
  base::Setenv("TANDREL_HALVORN_DATA", dir);
  return dir;
}();
struct RemoveDataDir {
  ~RemoveDataDir() { std::filesystem::remove_all(kDataDir); }
} removeDataDir;

// A one-connection server: records what the client sent, answers `reply`, closes.
class FakeDaemon {
 public:
  explicit FakeDaemon(std::string reply, bool answer = true) {
    std::filesystem::remove(paths::ControlSocket());
    auto ln = base::Listener::ListenUnix(paths::ControlSocket());
    EXPECT_TRUE(ln) << ln.error().Message();
    listener_ = std::move(*ln);
    thread_ = std::jthread([this, reply = std::move(reply), answer] {
      auto c = listener_.Accept();
      if (!c) return;
      // Read the head, then the announced body.
      char buf[4096];
      while (received_.find("\r\n\r\n") == std::string::npos) {
        auto n = c->Read(buf, base::Clock::now() + 5s);
        if (!n || *n == 0) return;
        received_.append(buf, *n);
      }
      size_t at = received_.find("Content-Length: ");
      size_t length = at == std::string::npos ? 0 : std::stoul(received_.substr(at + 16));
      while (received_.size() < received_.find("\r\n\r\n") + 4 + length) {
        auto n = c->Read(buf, base::Clock::now() + 5s);
        if (!n || *n == 0) return;
        received_.append(buf, *n);
      }
      if (!answer) {
        (void)c->Read(buf,
                      base::Clock::now() + 5s);  // hold the connection until the client gives up
        return;
      }
      (void)c->Write(reply);
    });
  }
  ~FakeDaemon() {
    listener_.Close();
    if (thread_.joinable()) thread_.join();
    std::filesystem::remove(paths::ControlSocket());
  }
  // What the client sent; valid after the exchange.
  std::string Received() {
    thread_.join();
    return received_;
  }

 private:
  base::Listener listener_;
  std::jthread thread_;
  std::string received_;
};

std::string okReply(std::string_view body) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      body.size(), body);
}

TEST(DoTest, SendsTheFixedHeadAndTheBodyAsGiven) {
  struct Case {
    const char* name;
    std::string method, path;
    Body body;
    std::string wantBody;
  } cases[] = {
      {"absent", "GET", "/health", Body(), ""},
      {"raw_json_untouched", "POST", "/x?y=1", Body::Raw(R"({ "a" : 1.50 })"), R"({ "a" : 1.50 })"},
      {"value_encoded", "POST", "/halvorn/quit", Body::Value(base::Json::object()), "{}"},
      {"value_escaped", "POST", "/p", Body::Value({{"t", "<&>"}}), R"({"t":"\u003c\u0026\u003e"})"},
  };
  for (const auto& c : cases) {
    FakeDaemon daemon(okReply("{}"));
    Reply r = Do(c.method, c.path, c.body, 5s);
    ASSERT_FALSE(r.Err) << c.name << ": " << r.Err->Message();
    EXPECT_EQ(daemon.Received(),
              fmt::format("{} {} HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                          "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                          c.method, c.path, c.wantBody.size(), c.wantBody))
        << c.name;
  }
}

TEST(DoTest, ReadsEveryFraming) {
  struct Case {
    const char* name;
    std::string reply;
    int status;
    std::string body;
    bool err;
  } cases[] = {
      {"content_length", okReply(R"({"a":1})") + "trailing junk", 200, R"({"a":1})", false},
      {"chunked",
       "HTTP/1.1 201 Created\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\nabc\r\na;x=1\r\n0123456789\r\n0\r\n\r\n",
       201, "abc0123456789", false},
      {"to_close", "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\nno such", 404,
       "no such", false},
      {"compressed_kept",
       "HTTP/1.1 200 OK\r\nX-Tandrel-Gzip: 1\r\nContent-Length: 4\r\n\r\n\x01\x02\x03\x04", 200,
       "\x01\x02\x03\x04", false},
      {"short_body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 200, "abc", true},
      {"not_http", "SSH-2.0-OpenSSH\r\n\r\n", 0, "", true},
      {"empty", "", 0, "", true},
  };
  for (const auto& c : cases) {
    FakeDaemon daemon(c.reply);
    Reply r = Do("GET", "/x", Body(), 5s);
    EXPECT_EQ(r.Status, c.status) << c.name;
    EXPECT_EQ(r.Body, c.body) << c.name;
    EXPECT_EQ(r.Err.has_value(), c.err) << c.name;
  }
}

TEST(JSONTest, ParsesObjectsAndQuotesBadReplies) {
  struct Case {
    const char* name;
    std::string reply;
    int status;
    base::Json object;
    std::string err;
  } cases[] = {
      {"object", okReply(R"({"status":"ok"})"), 200, {{"status", "ok"}}, ""},
      {"empty_is_empty_object", okReply("  \n"), 200, base::Json::object(), ""},
      {"error_status_is_not_a_failure",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 14\r\n\r\n{\"error\":\"no\"}",
       404,
       {{"error", "no"}},
       ""},
      {"list_is_bad", okReply("[1]"), 200, base::Json::object(), "bad reply (200): [1]"},
      {"long_text_cut", okReply(std::string(300, 'z')), 200, base::Json::object(),
       "bad reply (200): " + std::string(200, 'z') + "…"},
      {"cut_keeps_characters_whole", okReply(std::string(199, 'z') + "éééé"), 200,
       base::Json::object(), "bad reply (200): " + std::string(199, 'z') + "…"},
  };
  for (const auto& c : cases) {
    FakeDaemon daemon(c.reply);
    JSONReply r = JSON("GET", "/x", Body(), 5s);
    EXPECT_EQ(r.Status, c.status) << c.name;
    EXPECT_EQ(r.Object, c.object) << c.name;
    EXPECT_EQ(r.Err ? r.Err->Message() : "", c.err) << c.name;
  }
}

TEST(HealthyTest, NeedsExactly200) {
  {
    FakeDaemon daemon(okReply(R"({"status":"ok"})"));
    EXPECT_TRUE(Healthy());
  }
  {
    FakeDaemon daemon("HTTP/1.1 500 Error\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_FALSE(Healthy());
  }
}

TEST(HealthyTest, NoDaemonFailsFastWithTheDialError) {
  std::filesystem::remove(paths::ControlSocket());
  auto start = base::Clock::now();
  EXPECT_FALSE(Healthy());
  Reply r = Do("GET", "/health", Body(), 0s);
  EXPECT_LT(base::Clock::now() - start, 3s);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Status, 0);
  EXPECT_NE(r.Err->Message().find("dial unix"), std::string::npos) << r.Err->Message();
}

TEST(HealthyTest, SilentDaemonHitsTheDeadline) {
  FakeDaemon daemon("", false);
  auto start = base::Clock::now();
  Reply r = Do("GET", "/health", Body(), 300ms);
  EXPECT_LT(base::Clock::now() - start, 2s);
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(r.Err->Is(base::ErrTimeout)) << r.Err->Message();
}

}  // namespace
}  // namespace halvorn::ctlclient
