#include "page.h"

#include <gtest/gtest.h>

namespace halvorn::tray {
namespace {

FileSet fixture() {
  return {
      {"flyout.html",
       "<head><!--STYLE--></head><body><!--SCRIPT--><!--SCRIPT--><!--STYLE--></body>"},
      {"bare.html", "<p>no markers</p>"},
      {"style.css", "body{}"},
      {"common.js", "go();"},
      {"svg/mark.svg", "<svg>m</svg>"},
      {"svg/claude.svg", "<svg>c</svg>"},
      {"svg/notes.txt", "n"},
      {"svg/deep/x.svg", "skipped"},
  };
}

TEST(RenderPage, ReplacesTheFirstOfEachMarker) {
  auto page = RenderPage(fixture(), "flyout.html", {false, true}, "<script>preview()</script>");
  ASSERT_TRUE(page);
  EXPECT_EQ(
      *page,
      "<head><style>body{}</style></head><body><script>window.SVG={\"claude\":\"\\u003csvg"
      "\\u003ec\\u003c/svg\\u003e\",\"mark\":\"\\u003csvg\\u003em\\u003c/svg\\u003e\","
      "\"notes.txt\":\"n\"};window.ENV={\"backdrop\":false,\"dark\":true,\"version\":\"1.0.1\"};"
      "</script><script>go();</script><script>preview()</script><!--SCRIPT--><!--STYLE-->"
      "</body>");
}

TEST(RenderPage, MissingPartsAndPages) {
  FileSet files = fixture();
  files.erase("style.css");
  files.erase("common.js");
  auto page = RenderPage(files, "flyout.html", {true, false});
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->starts_with("<head><style></style></head>"));
  EXPECT_NE(page->find("\"backdrop\":true,\"dark\":false"), std::string::npos);
  EXPECT_NE(page->find("</script><script></script><!--SCRIPT-->"), std::string::npos);
  EXPECT_EQ(*RenderPage(files, "bare.html", {}), "<p>no markers</p>");
  auto missing = RenderPage(files, "nope.html", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open web/nope.html: file does not exist");
}

TEST(WebFiles, EveryPageHoldsBothMarkers) {
  const FileSet& files = WebFiles();
  for (const char* name : {"flyout.html", "agents.html"}) {
    ASSERT_TRUE(files.contains(name)) << name;
    EXPECT_NE(files.at(name).find("<!--STYLE-->"), std::string::npos) << name;
    EXPECT_NE(files.at(name).find("<!--SCRIPT-->"), std::string::npos) << name;
  }
  EXPECT_TRUE(files.contains("svg/mark.svg"));
  auto page = RenderPage(files, "flyout.html", {});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->find("<!--STYLE-->"), std::string::npos);
  EXPECT_NE(page->find("window.SVG={"), std::string::npos);
}

}  // namespace
}  // namespace halvorn::tray
