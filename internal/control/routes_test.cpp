#include "control/routes.h"

#include <gtest/gtest.h>

#include <vector>

#include "control/control.h"

namespace halvorn::control {
namespace {

Response none(API&, Request&, const PathArgs&) { return {}; }
Response other(API&, Request&, const PathArgs&) { return {}; }

constexpr std::string_view kID = "AAAAAAAA-0000-4000-8000-000000000001";

TEST(PatternTest, FitsAndTakesItsParameters) {
  struct Case {
    Pattern pattern;
    std::string_view path;
    bool fits;
    std::string id, rest;  // what Take gives when it fits
  } cases[] = {
      {"/health", "/health", true, "", ""},
      {"/health", "/health/", false, "", ""},
      {"/health", "/healt", false, "", ""},
      // Prefix and suffix share the slash, and the middle may hold slashes.
      {"/vms/{*}/exec", "/vms/exec", true, "", ""},
      {"/vms/{*}/exec", "/vms/a/b/exec", true, "", ""},
      {"/vms/{*}/exec", "/vms/x/exec/", false, "", ""},
      {"/vms/{*}/exec", "/vm/x/exec", false, "", ""},
      {"/remote/keys/{key}", "/remote/keys/SHA256%3Aab%2Bc+d", true, "SHA256:ab+c+d", ""},
      {"/remote/keys/{key}", "/remote/keys/", true, "", ""},
      {"/remote/keys/{key}", "/remote/keys/%zz", true, "%zz", ""},
      {"/agent-sessions/{id}/transcript",
       "/agent-sessions/aaaaaaaa-0000-4000-8000-000000000001/transcript", true, std::string(kID),
       ""},
      {"/agent-sessions/{id}/transcript", "/agent-sessions/transcript", true, "", ""},
      {"/agent-sessions/{id}/transcript", "/agent-sessions/x/transcripts", false, "", ""},
      {kVerbPath, "/agent-sessions/AAAAAAAA-0000-4000-8000-00000000000%31/a/b", true,
       std::string(kID), "a/b"},
      {kVerbPath, "/agent-sessions/not-an-id/close", true, "", "close"},
      {kVerbPath, "/agent-sessions/start", false, "", ""},
      {kVerbPath, "/sessions/x/close", false, "", ""},
      {"/halvorn/{path}", "/halvorn/agents/signin%2Dstate", true, "", "agents/signin%2Dstate"},
      {"/halvorn/{path}", "/halvorn", false, "", ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.pattern.Fits(c.path), c.fits) << c.pattern.Text << " " << c.path;
    if (!c.fits) continue;
    PathArgs args = c.pattern.Take(c.path);
    EXPECT_EQ(args.ID, c.id) << c.pattern.Text << " " << c.path;
    EXPECT_EQ(args.Rest, c.rest) << c.pattern.Text << " " << c.path;
  }
}

TEST(RouteTableTest, AmbiguousRowsAreThoseWhoseAnswerWouldDependOnOrder) {
  struct Case {
    RouteRow a, b;
    bool ambiguous;
  } cases[] = {
      {{"GET", "/x", none}, {"GET", "/x", other}, true},
      {{"GET", "/x", none}, {"POST", "/x", none}, false},
      {{"GET", "/x", none}, {kAnyMethod, "/x", none}, true},
      // An exact path inside a pattern of the same or any method is the more specific.
      {{"POST", "/halvorn/hook", none}, {kAnyMethod, "/halvorn/{path}", none}, false},
      {{"POST", "/vms/x/exec", none}, {"POST", "/vms/{*}/exec", none}, false},
      {{kAnyMethod, "/halvorn/hook", none}, {"POST", "/halvorn/{path}", none}, true},
      {{"POST", "/vms/{*}/exec", none}, {"POST", "/vms/{*}/file", none}, false},
      {{"POST", "/vms/{*}/exec", none}, {"POST", "/{*}/exec", none}, true},
      {{"POST", "/a/{key}", none}, {"POST", "/a/b/{*}", none}, true},
      {{"POST", "/a/{*}/x", none}, {"POST", "/b/{*}/x", none}, false},
      {{"GET", "/x/{*}", none}, {kAnyMethod, "/x/{key}", none}, true},
      // A verb path needs a slash after the id, so the fixed paths beside it never fit it.
      {{"POST", "/agent-sessions/start", none}, {"POST", kVerbPath, none}, false},
      {{"POST", "/agent-sessions/{id}/transcript", none}, {"POST", kVerbPath, none}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ambiguous(c.a, c.b), c.ambiguous) << c.a.Path.Text << " / " << c.b.Path.Text;
    EXPECT_EQ(Ambiguous(c.b, c.a), c.ambiguous) << c.b.Path.Text << " / " << c.a.Path.Text;
    const RouteRow rows[] = {c.a, c.b};
    EXPECT_EQ(Unambiguous(rows), !c.ambiguous) << c.a.Path.Text << " / " << c.b.Path.Text;
  }
}

TEST(RouteTableTest, SortedByPathThenMethodWithoutDuplicates) {
  const RouteRow sorted[] = {{"GET", "/a", none}, {"POST", "/a", none}, {"GET", "/a/{*}", none}};
  EXPECT_TRUE(Sorted(sorted));
  const RouteRow byPath[] = {{"GET", "/b", none}, {"GET", "/a", none}};
  EXPECT_FALSE(Sorted(byPath));
  const RouteRow byMethod[] = {{"POST", "/a", none}, {"GET", "/a", none}};
  EXPECT_FALSE(Sorted(byMethod));
  const RouteRow twice[] = {{"GET", "/a", none}, {"GET", "/a", other}};
  EXPECT_FALSE(Sorted(twice));
}

TEST(RouteTableTest, FindsTheExactPathBeforeAPatternWhereverItSits) {
  const RouteRow rows[] = {
      {kAnyMethod, "/halvorn/{path}", none},
      {"POST", "/halvorn/hook", other},
      {"GET", "/vms/{*}/screen", other},
  };
  struct Case {
    std::string_view method, path;
    const RouteRow* want;
  } cases[] = {
      {"POST", "/halvorn/hook", &rows[1]}, {"GET", "/halvorn/hook", &rows[0]},
      {"DELETE", "/halvorn/x", &rows[0]},  {"GET", "/vms/x/screen", &rows[2]},
      {"POST", "/vms/x/screen", nullptr},  {"get", "/vms/x/screen", nullptr},
      {"GET", "/halvorn", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindRoute(rows, c.method, c.path), c.want) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace halvorn::control
