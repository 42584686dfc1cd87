// The terminal emulator in front of every window's program: it models the screen and its
// scrollback, passes the program's output on to attached clients (minus the queries it answers
// or suppresses itself), answers the program's terminal queries, and reads the model back as
// capture text, screen text and a repaint byte stream.
//
// A Term has no lock of its own: its owner (the window) serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvorn::term {

// Sizes outside 1..kMaxSize are clamped, at creation and on resize alike.
inline constexpr int kMaxSize = 10000;

// Which lines a capture reads and how it renders them. Line 0 is the first visible line;
// negative numbers reach back into the scrollback (-1 is the newest scrollback line).
struct CaptureOptions {
  std::optional<std::int64_t> Start;  // first line; absent: the first visible line
  std::optional<std::int64_t> End;    // last line; absent: the last visible line
  bool StartHistory = false;          // start at the oldest kept scrollback line
  bool EndVisible = false;            // end at the last visible line
  bool Join = false;                  // join wrapped lines, keep spaces printed at line ends
  bool Escapes = false;               // include rendition changes as SGR sequences
};

// One consistent reading of the visible screen.
struct Screen {
  std::string Text;  // visible lines, trailing spaces removed, joined with LF, no final LF
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::int64_t CursorX = 0;  // 0-based
  std::int64_t CursorY = 0;  // 0-based
  bool CursorVisible = false;
  bool AltScreen = false;
  bool BracketedPaste = false;
};

// What the program's bytes produced: the pass-through stream for attached clients and the
// replies to type into the program's input.
struct Feed {
  std::string Output;
  std::string Replies;
};

// Memory the model holds, for limits checks and benchmarks.
struct Footprint {
  std::size_t HistoryLines = 0;
  std::size_t HistoryCells = 0;  // cells stored (trailing default blanks are not stored)
  std::size_t HistoryBytes = 0;  // heap bytes held by the scrollback, line records included
  std::size_t ScreenCells = 0;   // cells stored for the visible screen(s)
  std::size_t Clusters = 0;      // entries in the cluster table
};

class Term {
 public:
  // cols and rows are clamped to 1..kMaxSize; histMax below 1 keeps no scrollback.
  Term(int cols, int rows, int histMax);
  ~Term();
  Term(Term&&) noexcept;
  Term& operator=(Term&&) noexcept;
  Term(const Term&) = delete;
  Term& operator=(const Term&) = delete;

  // Processes the program's output bytes in order; a sequence or character split across
  // calls continues with the next call.
  void Write(std::string_view bytes);
  // The pending pass-through bytes; emptied by the call.
  std::string TakeOutput();
  // The pending replies to the program; emptied by the call.
  std::string TakeReplies();
  // Write, then take both.
  Feed Process(std::string_view bytes);

  // Compresses the scrollback that is no longer being written. The owner calls it when the
  // program's output pauses, so a flood trimmed away soon after never pays for compression
  // (while the scrollback is below its limit, blocks are compressed as they fill).
  void CompactHistory();

  // New size (clamped to 1..kMaxSize); the text is not re-wrapped.
  void Resize(int cols, int rows);

  // Screen and scrollback as text, one LF after each line (none after a joined wrapped line).
  std::string Capture(const CaptureOptions& opts) const;
  // The visible lines without trailing spaces, joined with LF.
  std::string ScreenText() const;
  Screen ScreenState() const;
  // Bytes that turn a terminal into a copy of this one's visible state.
  std::string Repaint() const;

  int Cols() const;
  int Rows() const;
  int CursorX() const;
  int CursorY() const;
  bool CursorVisible() const;
  bool AltScreen() const;
  bool BracketedPaste() const;
  bool CursorKeys() const;  // application cursor keys
  bool Keypad() const;      // application keypad
  // Last title set by the program: valid UTF-8, without C0, C1 or DEL characters.
  const std::string& Title() const;
  // Last working folder the program reported as a local absolute path; empty when none.
  const std::string& Cwd() const;

  Footprint Memory() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvorn::term
