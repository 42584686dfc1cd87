#include <gtest/gtest.h>

#include "machinelink/machinelink.h"

namespace halvorn::machinelink {
namespace {

TEST(Target, JSONForms) {
  Target t{"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "Kelm box", "ops"};
  EXPECT_EQ(
      base::WriteJSON(MarshalJSON(t)),
      R"({"device":{"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","name":"Kelm box","user":"ops"}})");
  EXPECT_EQ(base::WriteJSON(MarshalJSON(Target{})), R"({"device":{"id":"","name":"","user":""}})");
  EXPECT_EQ(UnmarshalJSON(MarshalJSON(t)), t);

  struct Case {
    std::string text;
    std::optional<Target> want;
    std::string err;
  } cases[] = {
      {R"({"device":{"id":"I","name":"N","user":"U"},"other":1})", Target{"I", "N", "U"}, ""},
      {R"({"device":{"id":"I"}})", Target{"I", "", ""}, ""},
      {R"({"device":{"id":"I"},"local":{}})", Target{"I", "", ""}, ""},
      {R"({"local":{"path":"x"}})", {}, "machinelink: a local target can't be attached here"},
      {R"({})", {}, "machinelink: unknown target"},
      {R"([1])", {}, "machinelink: unknown target"},
      {R"("device")", {}, "machinelink: unknown target"},
      {R"({"device":{"id":5}})", {}, "json: cannot unmarshal number into field deviceJSON.id"},
  };
  for (const auto& c : cases) {
    auto got = UnmarshalJSON(base::ParseJSON(c.text));
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_TRUE(got.error().Message().starts_with(c.err)) << got.error().Message();
    }
  }
}

TEST(Status, JSONLeavesOutNoTargetAndNoError) {
  EXPECT_EQ(base::WriteJSON(ToJson(Status{})), R"({"linked":false,"awaitingApproval":false})");
  Status s{Target{"I", "N", "U"}, true, true, "N: no"};
  EXPECT_EQ(base::WriteJSON(ToJson(s)),
            R"({"target":{"device":{"id":"I","name":"N","user":"U"}},"linked":true,)"
            R"("awaitingApproval":true,"error":"N: no"})");
}

}  // namespace
}  // namespace halvorn::machinelink
