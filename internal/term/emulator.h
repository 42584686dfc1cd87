// The emulator behind Term: the parser, the screen model, and the dispatch between them that
// maps each sequence to its function, answers queries and decides what reaches the clients.
#pragma once

#include <string>
#include <string_view>

#include "term/csi.h"
#include "term/model.h"
#include "term/parser.h"

namespace halvorn::term {

class Emulator final : public ParserHandler {
 public:
  Emulator(int cols, int rows, int histMax) : model(cols, rows, histMax), parser(*this) {}
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  Model model;
  Parser parser;
  std::string replies;
  std::string title;
  std::string cwd;

  void PrintAscii(std::string_view run) override { model.PrintAscii(run); }
  void Print(char32_t r) override { model.Print(r); }
  void PrintRun(std::u32string_view run) override { model.PrintRun(run); }
  void Execute(unsigned char c) override;
  bool EscDispatch(std::string_view intermediates, unsigned char final) override;
  bool CsiDispatch(std::string_view body, unsigned char final) override;
  bool OscDispatch(std::string_view payload) override;
  bool StringDispatch(unsigned char type, std::string_view payload) override;

 private:
  void CsiNormal(unsigned char final);
  void SoftReset();
  void CursorPosition(int row, int col);
  void ScrollRegion();
  void ReportCursor(bool dec);
  void ReportMode(bool dec);

  CsiParams params_;
};

}  // namespace halvorn::term
