#include "delegation/ordered.h"

#include <gtest/gtest.h>

namespace halvorn::delegation {
namespace {

TEST(EncodeOrdered, KeepsOrderAndWritesCompactly) {
  Ordered o{{"z", 1},
            {"a", Value::List{true, nullptr, int64_t{-32601}, "x"}},
            {"m", Ordered{}},
            {"raw", RawJSON{" [ 1 , \"a  b\" ] "}}};
  EXPECT_EQ(encodeOrdered(o).value(),
            R"({"z":1,"a":[true,null,-32601,"x"],"m":{},"raw":[1,"a  b"]})");
}

TEST(MarshalNoHTML, EscapesStringsLikeTheWireExpects) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"<a href='x'>&amp;</a>", R"("<a href='x'>&amp;</a>")"},
      {"quote \" backslash \\", R"("quote \" backslash \\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"caf\xc3\xa9 \xe2\x80\x94", "\"caf\xc3\xa9 \xe2\x80\x94\""},
      {"bad\xff\xc3", "\"bad\xef\xbf\xbd\xef\xbf\xbd\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(marshalNoHTML(c.in).value(), c.want) << c.in;
}

TEST(MarshalNoHTML, RawTextMustBeJSON) {
  EXPECT_EQ(marshalNoHTML(RawJSON{"1.50"}).value(), "1.50");
  EXPECT_EQ(marshalNoHTML(RawJSON{R"("<x>")"}).value(), R"("<x>")");
  EXPECT_FALSE(marshalNoHTML(Ordered{{"id", RawJSON{"1.5.0"}}}));
  EXPECT_FALSE(marshalNoHTML(Value::List{RawJSON{""}}));
}

}  // namespace
}  // namespace halvorn::delegation
