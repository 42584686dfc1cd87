#include "corpora.h"

#include <cstdint>
#include <random>
#include <string_view>

namespace halvorn::termbench {

namespace {

constexpr std::string_view kWords[] = {
    "build",       "src",      "main.cpp", "include",   "error:",
    "warning",     "the",      "of",       "return",    "value",
    "std::string", "compile",  "test",     "passed",    "0x7ffd",
    "-Wall",       "release",  "  ",       "{",         "}",
    "function",    "make[2]:", "Entering", "directory", "/home/user/project",
    "42",          "ok",       "=",
};

std::mt19937 Rng() { return std::mt19937(12345); }

}  // namespace

std::string PlainCorpus(std::size_t bytes) {
  auto rng = Rng();
  std::string out;
  out.reserve(bytes + 256);
  while (out.size() < bytes) {
    std::size_t len = 20 + rng() % 100;
    std::size_t start = out.size();
    while (out.size() - start < len) {
      out += kWords[rng() % std::size(kWords)];
      out += ' ';
    }
    out += "\r\n";
  }
  return out;
}

std::string SgrCorpus(std::size_t bytes) {
  auto rng = Rng();
  std::string out;
  out.reserve(bytes + 256);
  while (out.size() < bytes) {
    int items = 3 + static_cast<int>(rng() % 6);
    for (int i = 0; i < items; ++i) {
      switch (rng() % 4) {
        case 0:
          out += "\x1b[01;" + std::to_string(30 + rng() % 8) + "m";
          break;
        case 1:
          out += "\x1b[38;5;" + std::to_string(rng() % 256) + "m";
          break;
        case 2:
          out += "\x1b[38;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) +
                 ";" + std::to_string(rng() % 256) + "m";
          break;
        default:
          out += "\x1b[4;" + std::to_string(90 + rng() % 8) + ";" + std::to_string(40 + rng() % 8) +
                 "m";
          break;
      }
      out += kWords[rng() % std::size(kWords)];
      out += "\x1b[0m  ";
    }
    out += "\r\n";
  }
  return out;
}

std::string WideCorpus(std::size_t bytes) {
  static constexpr std::string_view kPieces[] = {
      "中文字符", "終端の出力", "한국어 텍스트", "e\xcc\x81", "a\xcc\x88\xcc\xa3",
      "😀",        "🚀 ",         "👍🏽",      "漢字",      "ｶﾀｶﾅ",
      "（全角）", " ",          "テスト",        "café ",
  };
  auto rng = Rng();
  std::string out;
  out.reserve(bytes + 256);
  while (out.size() < bytes) {
    int items = 5 + static_cast<int>(rng() % 15);
    for (int i = 0; i < items; ++i) out += kPieces[rng() % std::size(kPieces)];
    out += "\r\n";
  }
  return out;
}

}  // namespace halvorn::termbench
