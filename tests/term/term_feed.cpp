// Runs a byte stream through the terminal emulator and prints what the emulator makes of it:
// the capture, the screen record, the replies, the pass-through stream or the repaint.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "term/term.h"

namespace {

constexpr const char* kUsage =
    "usage: term_feed [-x cols] [-y rows] [-H history] [-c chunk] [-e] [-J] [-S start|-]\n"
    "                 [-E end|-] [-s capture|screen|replies|output|repaint|cursor]... [file]\n";

[[noreturn]] void Usage() {
  std::fputs(kUsage, stderr);
  std::exit(2);
}

int Number(const char* s) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0') Usage();
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  int cols = 80, rows = 24, history = 10000;
  std::size_t chunk = 65536;
  halvorn::term::CaptureOptions opts;
  std::vector<std::string> shows;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "-x") {
      cols = Number(value());
    } else if (a == "-y") {
      rows = Number(value());
    } else if (a == "-H") {
      history = Number(value());
    } else if (a == "-c") {
      int n = Number(value());
      if (n < 1) Usage();
      chunk = static_cast<std::size_t>(n);
    } else if (a == "-e") {
      opts.Escapes = true;
    } else if (a == "-J") {
      opts.Join = true;
    } else if (a == "-S") {
      std::string v = value();
      if (v == "-") {
        opts.StartHistory = true;
      } else {
        opts.Start = Number(v.c_str());
      }
    } else if (a == "-E") {
      std::string v = value();
      if (v == "-") {
        opts.EndVisible = true;
      } else {
        opts.End = Number(v.c_str());
      }
    } else if (a == "-s") {
      shows.emplace_back(value());
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      Usage();
    } else {
      file = a;
    }
  }
  if (shows.empty()) shows.emplace_back("capture");

  std::string input;
  if (file.empty() || file == "-") {
    input.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "term_feed: cannot open %s\n", file.c_str());
      return 1;
    }
    input.assign(std::istreambuf_iterator<char>(in), {});
  }

  halvorn::term::Term t(cols, rows, history);
  std::string output, replies;
  for (std::size_t off = 0; off < input.size(); off += chunk) {
    halvorn::term::Feed f = t.Process(std::string_view(input).substr(off, chunk));
    output += f.Output;
    replies += f.Replies;
  }

  for (const std::string& s : shows) {
    if (shows.size() > 1) std::cout << "== " << s << " ==\n";
    if (s == "capture") {
      std::cout << t.Capture(opts);
    } else if (s == "screen") {
      halvorn::term::Screen sc = t.ScreenState();
      std::cout << "width=" << sc.Width << " height=" << sc.Height << " cursorX=" << sc.CursorX
                << " cursorY=" << sc.CursorY << " cursorVisible=" << sc.CursorVisible
                << " altScreen=" << sc.AltScreen << " bracketedPaste=" << sc.BracketedPaste
                << " title=" << t.Title() << " cwd=" << t.Cwd() << "\n"
                << sc.Text << "\n";
    } else if (s == "replies") {
      std::cout << replies;
    } else if (s == "output") {
      std::cout << output;
    } else if (s == "repaint") {
      std::cout << t.Repaint();
    } else if (s == "cursor") {
      std::cout << t.CursorX() << "," << t.CursorY() << "\n";
    } else {
      Usage();
    }
  }
  return 0;
}
