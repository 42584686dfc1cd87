#include "base/quote.h"

#include <gtest/gtest.h>

namespace halvorn::base {
namespace {

TEST(Quote, Cases) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\n\r", R"("tab\tnl\n\r")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"\xff", R"("\xff")"},
      {"é日本", "\"é日本\""},
      {"\u00a0", R"("\u00a0")"},
      {"\u2028", R"("\u2028")"},
      {"\U000E0001", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace halvorn::base
