#include "p2p/controlplane/url.h"

#include <gtest/gtest.h>

namespace halvorn::p2p::controlplane {
namespace {

TEST(ParseURL, Parts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* user;  // nullptr: none
    const char* host;
    const char* hostname;
    const char* port;
    const char* path;
    const char* query;
    const char* opaque;
  };
  const Case cases[] = {
      {"HTTPS://Example.com:8443/a%20b?x=1#frag", "https", nullptr, "Example.com:8443",
       "Example.com", "8443", "/a b", "x=1", ""},
      {"https://u:p@h/p", "https", "u:p", "h", "h", "", "/p", "", ""},
      {"http://[::1]:99/", "http", nullptr, "[::1]:99", "::1", "99", "/", "", ""},
      {"http://[::1]", "http", nullptr, "[::1]", "::1", "", "", "", ""},
      {"tandrel:enroll?code=x", "tandrel", nullptr, "", "", "", "", "code=x", "enroll"},
      {"tandrel-agent-host://enroll?code=a&state=b", "tandrel-agent-host", nullptr, "enroll",
       "enroll", "", "", "code=a&state=b", ""},
      {"/only/path?q", "", nullptr, "", "", "", "/only/path", "q", ""},
      {"https://h/a%2Fb", "https", nullptr, "h", "h", "", "/a/b", "", ""},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.text);
    ASSERT_TRUE(u) << c.text << ": " << u.error().Message();
    EXPECT_EQ(u->Scheme, c.scheme) << c.text;
    EXPECT_EQ(u->User.has_value(), c.user != nullptr) << c.text;
    if (c.user) {
      EXPECT_EQ(*u->User, c.user) << c.text;
    }
    EXPECT_EQ(u->Host, c.host) << c.text;
    EXPECT_EQ(u->Hostname(), c.hostname) << c.text;
    EXPECT_EQ(u->Port(), c.port) << c.text;
    EXPECT_EQ(u->Path, c.path) << c.text;
    EXPECT_EQ(u->RawQuery, c.query) << c.text;
    EXPECT_EQ(u->Opaque, c.opaque) << c.text;
  }
}

TEST(ParseURL, Refusals) {
  const char* cases[] = {
      ":no-scheme",    "https://h:port/", "https://[::1/", "https://a b/",
      "https://h/%zz", "https://h/%4",    "http://h\n/",   "https://h%41/",
      "https://u{@h/", "https://h#%",     "1http://x:y",
  };
  for (const char* text : cases) {
    auto u = ParseURL(text);
    // "1http://x:y" has no scheme, so its colon in the first segment is the fault.
    EXPECT_FALSE(u) << text;
  }
}

TEST(URLString, RendersBackEscapingWhatNeedsIt) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"https://h/a%20b?x=%20#f", "https://h/a%20b?x=%20#f"},
      {"https://h/a%2Fb", "https://h/a%2Fb"},
      {"https://h/a b", "https://h/a%20b"},
      {"https://h", "https://h"},
      {"https://u@h:1/p?", "https://u@h:1/p?"},
      {"tandrel:x?y", "tandrel:x?y"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->String(), c.want) << c.text;
  }
}

TEST(QueryItems, SplitsAndDecodesLikePathSegments) {
  using Items = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* query;
    Items want;
  };
  const Case cases[] = {
      {"", {}},
      {"code=a+b&state=", {{"code", "a+b"}, {"state", ""}}},
      {"api=https%3A%2F%2Fh%2Fx&flag", {{"api", "https://h/x"}, {"flag", ""}}},
      {"a=%zz&%41=1", {{"a", "%zz"}, {"A", "1"}}},
      {"&&k=v=w", {{"", ""}, {"", ""}, {"k", "v=w"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryItems(c.query), c.want) << c.query;
}

TEST(EscapeSegment, KeepsOneSegment) {
  struct Case {
    const char* id;
    const char* want;
  };
  const Case cases[] = {
      {"grant-1_a.b~c", "grant-1_a.b~c"},
      {"a/b", "a%2Fb"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"../x", "..%2Fx"},
      {"a b?#", "a%20b%3F%23"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeSegment(c.id), c.want) << c.id;
}

}  // namespace
}  // namespace halvorn::p2p::controlplane
