// The screen model: the visible lines, the scrollback, the cursor, the modes and the editing
// primitives that control functions use. Readers (capture, repaint) take it const.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "term/cell.h"
#include "term/grid.h"

namespace halvorn::term {

struct SavedCursor {
  int x = 0;
  int y = 0;
  Attr pen;
  bool origin = false;
  char charsets[2] = {'B', 'B'};
  int gl = 0;
  bool wrapNext = false;
  bool set = false;
};

// Repeat prints at most this many characters per sequence.
inline constexpr int kMaxRepeat = 65536;
// A cluster text longer than this is not formed; the table holds at most kMaxClusters texts.
inline constexpr std::size_t kMaxClusterBytes = 64;
inline constexpr std::size_t kMaxClusters = 65536;

struct Model {
  Model(int cols, int rows, int histMax);

  int cols;
  int rows;
  Lines lines;
  History history;
  int histMax;
  bool alt = false;
  Lines mainLines;  // the main screen while the alternate one is shown
  SavedCursor altCursor;
  int cx = 0;
  int cy = 0;
  bool wrapNext = false;
  Attr pen;
  SavedCursor saved;
  int top = 0;
  int bot = 0;
  bool insert = false;
  bool autowrap = true;
  bool origin = false;
  bool lnm = false;
  bool cursorKeys = false;
  bool keypad = false;
  bool cursorVisible = true;
  bool bracketed = false;
  bool focus = false;
  std::vector<int> mouse;  // ascending
  char charsets[2] = {'B', 'B'};
  int gl = 0;
  std::vector<bool> tabs;
  char32_t lastChar = 0;
  std::vector<std::string> combs;
  std::unordered_map<std::string, std::uint32_t> combIdx;
  const std::uint8_t* widths;

  void Reset();

  // Printing.
  void Print(char32_t r);
  void PrintRun(std::u32string_view run);
  // A run of printable ASCII (0x20..0x7E), as Print of each byte.
  void PrintAscii(std::string_view run);
  // Print of r, n times.
  void Repeat(char32_t r, int n);
  // The text of a cell's character: its UTF-8, its cluster text, or " " when empty.
  void AppendCellText(std::string& out, const Cell& c) const;

  // Cursor and scrolling.
  void LineFeed();
  void ReverseIndex();
  void Tab(int n);
  void ScrollUp(int top, int bot, int n);
  void ScrollDown(int top, int bot, int n);
  void InsertLines(int n);
  void DeleteLines(int n);
  void InsertChars(int n);
  void DeleteChars(int n);
  void ClearCells(int row, int from, int to);
  void EraseLine(int mode);
  void EraseDisplay(int mode);
  void ClampCursor();
  void SetAlt(bool on, int mode);
  void SaveCursor(SavedCursor& s) const;
  void RestoreCursor(const SavedCursor& s);
  void Resize(int cols, int rows);
  void ResetTabs();
  void ScreenAlignment();

  // Mode and rendition functions.
  void SetDecMode(int mode, bool on);
  int DecModeState(int mode) const;
  bool MouseMode(int mode) const;

  // The rendition a cell erased now gets.
  Cell Erased() const { return ErasedCell(pen); }

 private:
  void PushHistory(const Row& row);
  void ResetLine(Row& row) { row.Reset(Erased(), cols); }
  int Width(char32_t r) const;
  // Adds a zero-width r to the cluster before the cursor (or drops it).
  void Combine(char32_t r);
  void FitLines(Lines& ls);
  bool LineBlank(const Row& row) const;

  // The clusters formed lately, by the character they grew from and the mark added, so a
  // repeated combination skips building its text and the table lookup.
  struct ClusterMemo {
    std::uint32_t from = 0;
    char32_t mark = 0;
    std::uint32_t cluster = 0;  // 0: empty entry
  };
  static constexpr std::size_t kClusterMemo = 256;
  ClusterMemo clusterMemo_[kClusterMemo] = {};
};

}  // namespace halvorn::term
