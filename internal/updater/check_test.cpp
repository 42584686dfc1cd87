#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "base/context.h"
#include "updater/testserver_test.h"
#include "updater/updater.h"

namespace halvorn::updater {
namespace {

using namespace std::chrono_literals;

const std::string kDigest(64, 'a');
const std::string kUpperDigest = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

std::string feed(const std::string& version, const std::string& url, const std::string& sha) {
  return R"({"version":")" + version + R"(","url":")" + url + R"(","sha256":")" + sha + R"("})";
}

struct Want {
  std::optional<Release> release;
  std::string error;
};

Want none() { return {std::nullopt, ""}; }
Want found(Release r) { return {std::move(r), ""}; }
Want fails(std::string error) { return {std::nullopt, std::move(error)}; }

void expectResult(const base::Result<std::optional<Release>>& got, const Want& want,
                  const std::string& name) {
  if (want.error.empty()) {
    ASSERT_TRUE(got) << name << ": " << got.error().Message();
    EXPECT_EQ(*got, want.release) << name;
    return;
  }
  ASSERT_FALSE(got) << name;
  EXPECT_EQ(got.error().Message(), want.error) << name;
}

TEST(CheckFeedTest, FeedDocuments) {
  const auto& server = TestServer::Get();
  const std::string url = "https://example.test/setup.exe";
  struct Case {
    const char* name;
    std::string body;
    const char* current;
    Want want;
  } cases[] = {
      {"same version", feed("1.0.1", url, kDigest), "1.0.1", none()},
      {"older version", feed("1.0.0", url, kDigest), "1.0.1", none()},
      {"newer version", feed("1.0.2", url, kDigest), "1.0.1",
       found(MakeRelease("1.0.2", url, kDigest))},
      {"upper-case digest kept as written", feed("v1.1", url, kUpperDigest), "1.0.9",
       found(MakeRelease("v1.1", url, kUpperDigest))},
      {"other keys ignored",
       R"({"arm64":{"version":"9","url":"http://x","sha256":"1"},"notes":[1,2],)" +
           feed("2.0", url, kDigest).substr(1),
       "1.0.1", found(MakeRelease("2.0", url, kDigest))},
      {"signature kept as written",
       feed("2.0", url, kDigest).substr(0, feed("2.0", url, kDigest).size() - 1) +
           R"(,"signature":"c2lnbmF0dXJl"})",
       "1.0.1", found(MakeRelease("2.0", url, kDigest, "c2lnbmF0dXJl"))},
      {"signature of the wrong type", R"({"signature":7,)" + feed("2.0", url, kDigest).substr(1),
       "1.0", fails("update feed: \"signature\" is not a string")},
      {"current dev is never older", feed("9.9.9", url, kDigest), "dev", none()},
      {"plain http url", feed("2.0", "http://example.test/setup.exe", kDigest), "1.0",
       fails("update feed: incomplete entry")},
      {"upper-case https scheme", feed("2.0", "HTTPS://example.test/setup.exe", kDigest), "1.0",
       fails("update feed: incomplete entry")},
      {"no url", R"({"version":"2.0","sha256":")" + kDigest + R"("})", "1.0",
       fails("update feed: incomplete entry")},
      {"short digest", feed("2.0", url, kDigest.substr(1)), "1.0",
       fails("update feed: incomplete entry")},
      {"64 characters that are not hex", feed("2.0", url, std::string(63, 'a') + "g"), "1.0",
       fails("update feed: incomplete entry")},
      {"incomplete entry even when not newer", feed("1.0", "", kDigest), "1.0",
       fails("update feed: incomplete entry")},
      {"version of the wrong type",
       R"({"version":2,"url":")" + url + R"(","sha256":")" + kDigest + R"("})", "1.0",
       fails("update feed: \"version\" is not a string")},
      {"not an object", "[1,2]", "1.0", fails("update feed: not a JSON object")},
      {"not JSON", "<html>", "1.0", fails("update feed: invalid JSON at byte 1")},
      {"empty document", "", "1.0", fails("update feed: invalid JSON at byte 1")},
      {"only the first value is read, even past the size limit",
       feed("2.0", url, kDigest) + std::string(2 << 20, ' ') + "garbage", "1.0",
       found(MakeRelease("2.0", url, kDigest))},
      {"nesting deeper than the document is long", std::string(2 << 20, '['), "1.0",
       fails("update feed: invalid JSON at byte 1048577")},
      {"a document longer than 1 MiB is cut",
       R"({"pad":")" + std::string(1 << 20, 'p') + R"(",)" + feed("2.0", url, kDigest).substr(1),
       "1.0", fails("update feed: invalid JSON at byte 1048577")},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string name = "feed-" + std::to_string(i++) + ".json";
    server.Put(name, c.body);
    auto got = CheckFeed(base::Context::Background(), server.URL("/files/" + name), c.current,
                         ServerOptions());
    expectResult(got, c.want, c.name);
  }
}

TEST(CheckFeedTest, TransportAndStatus) {
  const auto& server = TestServer::Get();
  const std::string url = "https://example.test/setup.exe";
  server.Put("good.json", feed("3.0", url, kDigest));
  std::string good = server.URL("/files/good.json");
  std::string plain = "http" + good.substr(5);
  struct Case {
    const char* name;
    std::string feed;
    Options options;
    Want want;
  } cases[] = {
      {"not found", server.URL("/status/404"), ServerOptions(), fails("update feed: HTTP 404")},
      {"server error", server.URL("/status/500"), ServerOptions(), fails("update feed: HTTP 500")},
      {"https redirect followed", server.URL("/redirect/" + good), ServerOptions(),
       found(MakeRelease("3.0", url, kDigest))},
      {"redirect to plain http refused", server.URL("/redirect/" + plain), ServerOptions(),
       fails("Get \"" + server.URL("/redirect/" + plain) +
             "\": Protocol \"http\" not supported or disabled in libcurl")},
      {"plain http feed refused", plain, ServerOptions(),
       fails("Get \"" + plain + "\": Protocol \"http\" not supported or disabled in libcurl")},
      {"certificate not trusted by the system",
       good,
       {},
       fails("Get \"" + good + "\": SSL certificate problem: self-signed certificate")},
      {"unparsable address", "https://[::1", ServerOptions(),
       fails("Get \"https://[::1\": URL using bad/illegal format or missing URL")},
      {"empty feed turns checks off", "", ServerOptions(), none()},
  };
  for (const auto& c : cases) {
    expectResult(CheckFeed(base::Context::Background(), c.feed, "1.0", c.options), c.want, c.name);
  }
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CheckFeedTest, SSLCertFileIsTrustedUnlessTheOptionsNameAFile) {
  const auto& server = TestServer::Get();
  const std::string url = "https://example.test/setup.exe";
  server.Put("env.json", feed("3.0", url, kDigest));
  std::string good = server.URL("/files/env.json");
  ScopedEnv env("SSL_CERT_FILE", server.CAFile());
  expectResult(CheckFeed(base::Context::Background(), good, "1.0", {}),
               found(MakeRelease("3.0", url, kDigest)), "trusted through SSL_CERT_FILE");
  Options systemOnly;
  systemOnly.caFile = "/etc/ssl/certs/ca-certificates.crt";
  expectResult(CheckFeed(base::Context::Background(), good, "1.0", systemOnly),
               fails("Get \"" + good + "\": SSL certificate problem: self-signed certificate"),
               "the options' file wins");
}

TEST(CheckFeedTest, CallersDeadlineEndsAStalledFeed) {
  const auto& server = TestServer::Get();
  auto got = CheckFeed(base::Context::Background().WithTimeout(500ms), server.URL("/stall"), "1.0",
                       ServerOptions());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(base::ErrDeadlineExceeded)) << got.error().Message();
  EXPECT_EQ(got.error().Message(),
            "Get \"" + server.URL("/stall") + "\": context deadline exceeded");

  auto ctx = base::Context::Background().WithCancel();
  ctx.Cancel();
  got = CheckFeed(ctx, server.URL("/stall"), "1.0", ServerOptions());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(base::ErrCanceled)) << got.error().Message();
}

}  // namespace
}  // namespace halvorn::updater
