#include <gtest/gtest.h>

#include "base/quote.h"
#include "winopen/winopen.h"

namespace halvorn::winopen {
namespace {

// Only the refusals run here: an accepted address would open the test machine's browser.
TEST(URLWindows, AnythingButAWebAddressIsRefusedBeforeTheShellSeesIt) {
  const std::string refused[] = {
      "",
      "file:///C:/Windows/System32/calc.exe",
      "C:\\Windows\\System32\\calc.exe",
      "javascript:alert(1)",
      "https:/example.test/",
      "https://",
      "ftp://example.test/",
      "https://example.test/a b",
      "https://example.test/\r\nx",
  };
  for (const auto& addr : refused) {
    auto st = URL(addr);
    ASSERT_FALSE(st) << addr;
    EXPECT_EQ(st.error().Message(),
              "open " + base::Quote(addr) + ": only http and https addresses can be opened");
  }
}

}  // namespace
}  // namespace halvorn::winopen
