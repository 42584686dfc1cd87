#include "term/folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "term/term.h"
#include "term/width.h"

namespace halvorn::term {
namespace {

struct FolderCase {
  const char* name;
  std::string report;
  PathStyle style;
  std::optional<std::string> folder;  // nothing: the report is refused
};

class Folder : public testing::TestWithParam<FolderCase> {};

TEST_P(Folder, AcceptsOnlyLocalAbsoluteFolders) {
  EXPECT_EQ(Osc7Path(GetParam().report, GetParam().style, "myhost"), GetParam().folder);
}

constexpr PathStyle kWin = PathStyle::kWindows;
constexpr PathStyle kPosix = PathStyle::kPosix;

const FolderCase kFolderCases[] = {
    {"WindowsDriveFolder", "file://myhost/c/Users/me", kWin, "C:\\Users\\me"},
    {"WindowsBareDrive", "/d", kWin, "D:\\"},
    {"WindowsDriveColon", "/C:/work", kWin, "C:\\work"},
    {"WindowsPercentDecoded", "file://localhost/c/My%20Docs", kWin, "C:\\My Docs"},
    {"WindowsEmptyHost", "file:///c/src", kWin, "C:\\src"},
    {"WindowsHostCaseIgnored", "file://MyHost/c/src", kWin, "C:\\src"},
    {"WindowsNetworkShareRefused", "file://myhost//srv/share", kWin, std::nullopt},
    {"WindowsBackslashShareRefused", "\\\\srv\\share", kWin, std::nullopt},
    {"WindowsDriveRelativeRefused", "/C:", kWin, std::nullopt},
    {"WindowsRelativeRefused", "work/src", kWin, std::nullopt},
    {"PosixPath", "file://myhost/home/me/src", kPosix, "/home/me/src"},
    {"PosixWithoutScheme", "/tmp/x", kPosix, "/tmp/x"},
    {"PosixPercentDecoded", "file:///tmp/a%20b%zz%4", kPosix, "/tmp/a b%zz%4"},
    {"OtherHostRefused", "file://elsewhere/home/me", kPosix, std::nullopt},
    {"NoPathRefused", "file://myhost", kPosix, std::nullopt},
    {"NulRefused", "file:///tmp/a%00b", kPosix, std::nullopt},
    {"ControlRefused",
     "/tmp/a\x1b"
     "b",
     kPosix, std::nullopt},
    {"EncodedNewlineRefused", "/tmp/a%0Ab", kPosix, std::nullopt},
    {"C1Refused",
     "/tmp/a\xc2\x9b"
     "b",
     kPosix, std::nullopt},
    {"DoubleSlashRefused", "file://myhost//srv/x", kPosix, std::nullopt},
    {"EncodedDoubleSlashRefused", "/%2Fsrv", kPosix, std::nullopt},
    {"RelativeRefused", "tmp/x", kPosix, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, Folder, testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FolderReport, RefusedReportKeepsPreviousFolder) {
  // This machine's own form of the folders: on Windows a report names a drive.
  const bool windows = LocalPathStyle() == PathStyle::kWindows;
  const std::string drive = windows ? "/c" : "";
  const std::string one = windows ? R"(C:\tmp\one)" : "/tmp/one";
  const std::string three = windows ? R"(C:\tmp\three)" : "/tmp/three";
  Term t(10, 2, 0);
  t.Write("\x1b]7;file://" + drive + "/tmp/one\x1b\\");
  EXPECT_EQ(t.Cwd(), one);
  t.Write("\x1b]7;file://evil.example/srv\x07");
  EXPECT_EQ(t.Cwd(), one);
  t.Write("\x1b]7;" + drive + "/tmp/two%00x\x07");
  EXPECT_EQ(t.Cwd(), one);
  t.Write("\x1b]7;file://" + LocalHostName() + drive + "/tmp/three\x07");
  EXPECT_EQ(t.Cwd(), three);
}

struct TitleCase {
  const char* name;
  std::string osc;
  std::string title;
};

class Title : public testing::TestWithParam<TitleCase> {};

TEST_P(Title, IsCleanUtf8) {
  Term t(10, 2, 0);
  t.Write("\x1b]" + GetParam().osc + "\x07");
  EXPECT_EQ(t.Title(), GetParam().title);
}

const TitleCase kTitleCases[] = {
    {"Plain", "0;build", "build"},
    {"WindowTitle", "2;vim main.cpp", "vim main.cpp"},
    {"IconNameOnlyIgnored", "1;icon", ""},
    {"InvalidBytesReplaced",
     "0;a\xff"
     "b",
     "a\xef\xbf\xbd"
     "b"},
    {"ControlsRemoved",
     "0;a\x01\x7f"
     "b\xc2\x85"
     "c",
     "abc"},
    {"KeepsSemicolons", "0;a;b", "a;b"},
    {"Unicode", "0;\xe4\xb8\xad\xf0\x9f\x98\x80", "\xe4\xb8\xad\xf0\x9f\x98\x80"},
};

INSTANTIATE_TEST_SUITE_P(Table, Title, testing::ValuesIn(kTitleCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct WidthCase {
  char32_t r;
  int width;
};

class Width : public testing::TestWithParam<WidthCase> {};

TEST_P(Width, FollowsTheTables) { EXPECT_EQ(RuneWidth(GetParam().r), GetParam().width); }

const WidthCase kWidthCases[] = {
    {0x00, 0},    {0x1F, 0},    {0x20, 1},    {0x7E, 1},     {0x7F, 0},    {0x9F, 0},
    {0xA0, 1},    {0xAD, 1},    {0x300, 0},   {0x483, 0},    {0x488, 0},   {0x600, 0},
    {0x1100, 2},  {0x115F, 2},  {0x1160, 0},  {0x11FF, 0},   {0x1200, 1},  {0x200B, 0},
    {0x200C, 0},  {0x200D, 0},  {0x2060, 0},  {0x231A, 2},   {0x231C, 1},  {0x2E80, 2},
    {0x2E99, 2},  {0x2E9A, 1},  {0x2FFC, 2},  {0x3000, 2},   {0x303E, 2},  {0x303F, 1},
    {0x3041, 2},  {0x3097, 1},  {0x3099, 0},  {0x309A, 0},   {0x30FF, 2},  {0x31EF, 2},
    {0x3250, 2},  {0x4DBF, 2},  {0x4DC0, 1},  {0x4E00, 2},   {0xA48C, 2},  {0xAC00, 2},
    {0xD7A3, 2},  {0xD7A4, 1},  {0xF900, 2},  {0xFE00, 0},   {0xFE0F, 0},  {0xFF01, 2},
    {0xFF60, 2},  {0xFF61, 1},  {0xFFE0, 2},  {0xFFE6, 2},   {0x1F300, 2}, {0x1F320, 2},
    {0x1F321, 1}, {0x1F947, 2}, {0x1F9FF, 2}, {0x1FAF0, 2},  {0x1FAF8, 2}, {0x1FAF9, 1},
    {0x20000, 2}, {0x2FFFD, 2}, {0x2FFFE, 1}, {0x30000, 2},  {0x3FFFD, 2}, {0x3FFFE, 1},
    {0xE0001, 0}, {0xE0100, 0}, {0xE01EF, 0}, {0x10FFFF, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, Width, testing::ValuesIn(kWidthCases),
                         [](const auto& info) { return std::to_string(info.param.r); });

TEST(WideTable, AscendingAndSeparate) {
  auto ranges = WideRanges();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LE(ranges[i].first, ranges[i].last);
    if (i > 0) {
      EXPECT_GT(ranges[i].first, ranges[i - 1].last) << "row " << i;
    }
  }
  EXPECT_EQ(ranges.back().first, 0x30000u);
  EXPECT_EQ(ranges.back().last, 0x3FFFDu);
}

}  // namespace
}  // namespace halvorn::term
