#include <gtest/gtest.h>

#include "p2p/identity/identity.h"

namespace halvorn::p2p::identity {
namespace {

TEST(ParseLink, LinksAndCodes) {
  const std::string def(kDefaultAPIBase);
  struct Case {
    const char* text;
    const char* code;  // nullptr: not a link
    std::string base;
  };
  const Case cases[] = {
      {"  tandrel-agent-host://enroll?code=ABC123&state=s1 \n", "ABC123", def},
      {"https://app.example/app/enroll?code=K-9&api=https%3A%2F%2Fcp.example%2Fapi", "K-9",
       "https://cp.example/api"},
      {"https://app.example/other?code=K-9&api=https%3A%2F%2Fcp.example", nullptr, ""},
      {"tandrel://anything/at/all?code=Z", "Z", def},
      {"TANDREL://x?code=Z", "Z", def},
      {"https://ENROLL:8443/?code=Q", "Q", def},
      {"https://x/App/Enroll?code=Q&api=", "Q", def},
      {"https://x/app/enroll?code=&code=later", nullptr, ""},
      {"https://x/app/enroll?state=1", nullptr, ""},
      {"https://x/app/enroll?code=a+b%2Bc", "a+b+c", def},
      {"https://x/app/enroll?code=%zz", "%zz", def},
      {"https://bad host/enroll?code=x", nullptr, ""},
      {"abcdefghijklmnop", "abcdefghijklmnop", def},
      {"  ABCD-efgh_1234-5678  ", "ABCD-efgh_1234-5678", def},
      {"abcdefghijklmno", nullptr, ""},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u0661\u0662\u0663\u0664\u0665\u0666\u0667"
       "\u0668",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u0661\u0662\u0663\u0664\u0665\u0666\u0667"
       "\u0668",
       def},
      {"abcdefgh ijklmnop", nullptr, ""},
      {"abcdefgh.ijklmnop", nullptr, ""},
      {"abcdefghijklmnop\xff", nullptr, ""},
      {"", nullptr, ""},
      {"   ", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto l = ParseLink(c.text);
    EXPECT_EQ(l.has_value(), c.code != nullptr) << c.text;
    if (l && c.code) {
      EXPECT_EQ(l->Code, c.code) << c.text;
      EXPECT_EQ(l->APIBase, c.base) << c.text;
    }
  }
}

TEST(QueryValue, FirstValueOfAKey) {
  struct Case {
    const char* link;
    const char* key;
    const char* want;  // nullptr: not found
  };
  const Case cases[] = {
      {"tandrel-agent-host://enroll?state=", "state", ""},
      {"x://h?state=a&state=b", "state", "a"},
      {"x://h?State=a", "state", nullptr},
      {" x://h?code=1%202 ", "code", "1 2"},
      {"https://bad host/?state=a", "state", nullptr},
      {"no-query-here", "state", nullptr},
  };
  for (const auto& c : cases) {
    auto v = QueryValue(c.link, c.key);
    EXPECT_EQ(v.has_value(), c.want != nullptr) << c.link;
    if (v && c.want) {
      EXPECT_EQ(*v, c.want) << c.link;
    }
  }
}

TEST(ParseISO8601, WithAndWithoutFraction) {
  EXPECT_TRUE(ParseISO8601("2031-05-06T07:08:09Z"));
  EXPECT_TRUE(ParseISO8601("2031-05-06T07:08:09.123456789-05:30"));
  EXPECT_EQ(*ParseISO8601("2031-05-06T07:08:09.5Z") - *ParseISO8601("2031-05-06T07:08:09Z"),
            std::chrono::milliseconds(500));
  EXPECT_FALSE(ParseISO8601("2031-05-06"));
  EXPECT_FALSE(ParseISO8601("2031-05-06 07:08:09Z"));
  EXPECT_FALSE(ParseISO8601(""));
}

}  // namespace
}  // namespace halvorn::p2p::identity
