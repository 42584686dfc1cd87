#include "term/term.h"

#include "term/emulator.h"
#include "term/render.h"

namespace halvorn::term {

struct Term::Impl {
  Impl(int cols, int rows, int histMax) : e(cols, rows, histMax) {}
  Emulator e;
};

Term::Term(int cols, int rows, int histMax) : impl_(std::make_unique<Impl>(cols, rows, histMax)) {}
Term::~Term() = default;
Term::Term(Term&&) noexcept = default;
Term& Term::operator=(Term&&) noexcept = default;

void Term::Write(std::string_view bytes) { impl_->e.parser.Write(bytes); }

std::string Term::TakeOutput() { return impl_->e.parser.TakeOutput(); }

std::string Term::TakeReplies() {
  std::string r;
  r.swap(impl_->e.replies);
  return r;
}

Feed Term::Process(std::string_view bytes) {
  Write(bytes);
  return Feed{TakeOutput(), TakeReplies()};
}

void Term::CompactHistory() { impl_->e.model.history.Compact(); }

void Term::Resize(int cols, int rows) { impl_->e.model.Resize(cols, rows); }

std::string Term::Capture(const CaptureOptions& opts) const {
  return CaptureText(impl_->e.model, opts);
}

std::string Term::ScreenText() const { return term::ScreenText(impl_->e.model); }

Screen Term::ScreenState() const {
  const Model& m = impl_->e.model;
  return Screen{term::ScreenText(m), m.cols, m.rows,     m.cx, m.cy,
                m.cursorVisible,     m.alt,  m.bracketed};
}

std::string Term::Repaint() const { return RepaintBytes(impl_->e.model); }

int Term::Cols() const { return impl_->e.model.cols; }
int Term::Rows() const { return impl_->e.model.rows; }
int Term::CursorX() const { return impl_->e.model.cx; }
int Term::CursorY() const { return impl_->e.model.cy; }
bool Term::CursorVisible() const { return impl_->e.model.cursorVisible; }
bool Term::AltScreen() const { return impl_->e.model.alt; }
bool Term::BracketedPaste() const { return impl_->e.model.bracketed; }
bool Term::CursorKeys() const { return impl_->e.model.cursorKeys; }
bool Term::Keypad() const { return impl_->e.model.keypad; }
const std::string& Term::Title() const { return impl_->e.title; }
const std::string& Term::Cwd() const { return impl_->e.cwd; }

Footprint Term::Memory() const {
  const Model& m = impl_->e.model;
  Footprint f;
  f.HistoryLines = m.history.Size();
  f.HistoryCells = m.history.StoredCells();
  f.HistoryBytes = m.history.Bytes();
  f.ScreenCells = m.lines.StoredCells() + m.mainLines.StoredCells();
  f.Clusters = m.combs.size();
  return f;
}

}  // namespace halvorn::term
