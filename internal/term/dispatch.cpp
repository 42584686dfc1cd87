#include <algorithm>

#include "term/emulator.h"
#include "term/sgr.h"

namespace halvorn::term {

namespace {

constexpr std::string_view kPrimaryAttributes = "\x1b[?1;2c";
constexpr std::string_view kSecondaryAttributes = "\x1b[>84;0;0c";

// The first parameter as the reply table reads it: 0 when absent, empty or negative.
int FirstParameter(const CsiParams& p) { return std::max(p.First(0), 0); }

void AppendNumber(std::string& out, int v) { out += std::to_string(v); }

}  // namespace

void Emulator::Execute(unsigned char c) {
  Model& m = model;
  switch (c) {
    case 0x08:  // BS
      if (m.wrapNext) {
        m.wrapNext = false;
      } else if (m.cx > 0) {
        --m.cx;
      }
      break;
    case 0x09:  // HT
      m.Tab(1);
      break;
    case 0x0A:  // LF
    case 0x0B:  // VT
    case 0x0C:  // FF
      m.LineFeed();
      if (m.lnm) m.cx = 0;
      break;
    case 0x0D:  // CR
      m.cx = 0;
      m.wrapNext = false;
      break;
    case 0x0E:  // SO
      m.gl = 1;
      break;
    case 0x0F:  // SI
      m.gl = 0;
      break;
    default:
      break;
  }
}

bool Emulator::EscDispatch(std::string_view intermediates, unsigned char final) {
  Model& m = model;
  if (!intermediates.empty()) {
    switch (intermediates[0]) {
      case '(':  // designate G0
        m.charsets[0] = static_cast<char>(final);
        break;
      case ')':  // designate G1
        m.charsets[1] = static_cast<char>(final);
        break;
      case '#':
        if (final == '8') m.ScreenAlignment();  // DECALN
        break;
      default:
        break;
    }
    return true;
  }
  switch (final) {
    case '7':  // DECSC
      m.SaveCursor(m.saved);
      break;
    case '8':  // DECRC
      m.RestoreCursor(m.saved);
      break;
    case '=':  // DECKPAM
      m.keypad = true;
      break;
    case '>':  // DECKPNM
      m.keypad = false;
      break;
    case 'D':  // IND
      m.LineFeed();
      break;
    case 'E':  // NEL
      m.LineFeed();
      m.cx = 0;
      break;
    case 'H':  // HTS
      if (m.cx < static_cast<int>(m.tabs.size())) m.tabs[static_cast<std::size_t>(m.cx)] = true;
      break;
    case 'M':  // RI
      m.ReverseIndex();
      break;
    case 'c':  // RIS
      m.Reset();
      title.clear();
      break;
    case 'Z':  // DECID: answered here as primary device attributes, never by a client
      replies += kPrimaryAttributes;
      return false;
    default:
      break;
  }
  return true;
}

void Emulator::ReportCursor(bool dec) {
  const Model& m = model;
  int row = m.origin ? m.cy - m.top + 1 : m.cy + 1;
  replies += dec ? "\x1b[?" : "\x1b[";
  AppendNumber(replies, row);
  replies += ';';
  AppendNumber(replies, m.cx + 1);
  replies += 'R';
}

void Emulator::ReportMode(bool dec) {
  const Model& m = model;
  int mode = FirstParameter(params_);
  int value = 0;
  if (dec) {
    value = m.DecModeState(mode);
  } else if (mode == 4) {
    value = m.insert ? 1 : 2;
  } else if (mode == 20) {
    value = m.lnm ? 1 : 2;
  }
  replies += dec ? "\x1b[?" : "\x1b[";
  AppendNumber(replies, mode);
  replies += ';';
  AppendNumber(replies, value);
  replies += "$y";
}

bool Emulator::CsiDispatch(std::string_view body, unsigned char final) {
  // Rendition changes are most of the sequences a program sends: the plain form skips the
  // general parameter split.
  if (final == 'm' && ApplyFlatSgr(body, model.pen)) return true;
  ParseCSI(body, params_);
  const CsiParams& p = params_;
  bool plain = p.intermediates.empty();
  switch (p.marker) {
    case 0:
      if (final == 'c' && plain) {  // DA1
        if (FirstParameter(p) == 0) replies += kPrimaryAttributes;
        return false;
      }
      if (final == 'n' && plain) {  // DSR
        int what = FirstParameter(p);
        if (what == 5) replies += "\x1b[0n";
        if (what == 6) ReportCursor(false);
        return false;
      }
      if (final == 't' && plain) {  // window reports are withheld, the rest pass
        switch (FirstParameter(p)) {
          case 11:
          case 13:
          case 14:
          case 15:
          case 16:
          case 18:
          case 19:
          case 20:
          case 21:
            return false;
          default:
            break;
        }
      }
      if (final == 'p' && p.intermediates == "$") {  // DECRQM, ANSI modes
        ReportMode(false);
        return false;
      }
      if (final == 'x' && plain) return false;  // DECREQTPARM: only a real terminal answers
      CsiNormal(final);
      return true;
    case '?':
      if ((final == 'h' || final == 'l') && plain) {  // DECSET, DECRST
        for (std::size_t g = 0; g < p.Groups(); ++g) model.SetDecMode(p.First(g), final == 'h');
        // The pseudo console's input-mode request alone is not for the clients.
        return !(p.Groups() == 1 && p.First(0) == 9001);
      }
      if (final == 'n' && plain) {  // DECXCPR
        if (FirstParameter(p) == 6) ReportCursor(true);
        return false;
      }
      if (final == 'p' && p.intermediates == "$") {  // DECRQM, DEC modes
        ReportMode(true);
        return false;
      }
      if (final == 'u' && plain) return false;
      // Graphics and modifier-key queries: only a real terminal answers.
      if (final == 'S' || final == 'm') return false;
      if ((final == 'J' || final == 'K') && plain) {  // DECSED, DECSEL
        if (final == 'J') {
          model.EraseDisplay(p.Selector());
        } else {
          model.EraseLine(p.Selector());
        }
      }
      return true;
    case '>':
      if (final == 'c') {  // DA2
        replies += kSecondaryAttributes;
        return false;
      }
      return final != 'q';
    case '=':
      return final != 'c';
    default:
      return true;
  }
}

void Emulator::SoftReset() {
  Model& m = model;
  m.insert = m.origin = m.cursorKeys = m.keypad = false;
  m.autowrap = m.cursorVisible = true;
  m.top = 0;
  m.bot = m.rows - 1;
  m.pen = Attr{};
  m.charsets[0] = m.charsets[1] = 'B';
  m.gl = 0;
  m.saved = SavedCursor{};
}

void Emulator::CursorPosition(int row, int col) {
  Model& m = model;
  row = row > 0 ? row : 1;
  col = col > 0 ? col : 1;
  m.cy = m.origin ? std::min(m.bot, row + m.top - 1) : row - 1;
  m.cx = col - 1;
  m.ClampCursor();
}

void Emulator::ScrollRegion() {
  Model& m = model;
  const CsiParams& p = params_;
  int t = p.First(0) > 0 ? p.First(0) - 1 : 0;
  int b = p.First(1) > 0 ? p.First(1) : m.rows;
  b = std::min(b - 1, m.rows - 1);
  if (b <= t) return;
  m.top = t;
  m.bot = b;
  m.cx = 0;
  m.cy = m.origin ? m.top : 0;
  m.ClampCursor();
}

void Emulator::CsiNormal(unsigned char final) {
  Model& m = model;
  const CsiParams& p = params_;
  if (!p.intermediates.empty()) {
    if (final == 'p' && p.intermediates == "!") SoftReset();  // DECSTR
    return;
  }
  int n = p.Count();
  switch (final) {
    case '@':  // ICH
      m.InsertChars(n);
      break;
    case 'A':    // CUU
    case 'F': {  // CPL
      int y = m.cy - n;
      if (m.cy >= m.top) y = std::max(y, m.top);
      m.cy = y;
      if (final == 'F') m.cx = 0;
      m.ClampCursor();
      break;
    }
    case 'B':    // CUD
    case 'e':    // VPR
    case 'E': {  // CNL
      int y = m.cy + n;
      if (m.cy <= m.bot) y = std::min(y, m.bot);
      m.cy = y;
      if (final == 'E') m.cx = 0;
      m.ClampCursor();
      break;
    }
    case 'C':  // CUF
    case 'a':  // HPR
      m.cx += n;
      m.ClampCursor();
      break;
    case 'D':  // CUB
      m.cx -= n;
      m.ClampCursor();
      break;
    case 'G':  // CHA
    case '`':  // HPA
      m.cx = n - 1;
      m.ClampCursor();
      break;
    case 'H':  // CUP
    case 'f':  // HVP
      CursorPosition(p.First(0), p.First(1));
      break;
    case 'I':  // CHT
      m.Tab(n);
      break;
    case 'J':  // ED
      m.EraseDisplay(p.Selector());
      break;
    case 'K':  // EL
      m.EraseLine(p.Selector());
      break;
    case 'L':  // IL
      m.InsertLines(n);
      break;
    case 'M':  // DL
      m.DeleteLines(n);
      break;
    case 'P':  // DCH
      m.DeleteChars(n);
      break;
    case 'S':  // SU
      m.ScrollUp(m.top, m.bot, n);
      break;
    case 'T':  // SD; with more groups it is a mouse-tracking request, not a scroll
      if (p.Groups() <= 1) m.ScrollDown(m.top, m.bot, n);
      break;
    case 'X':  // ECH
      m.ClearCells(m.cy, m.cx, m.cx + n);
      break;
    case 'Z':  // CBT
      m.Tab(-n);
      break;
    case 'b':  // REP
      if (m.lastChar != 0) m.Repeat(m.lastChar, n);
      break;
    case 'd': {  // VPA
      int cx = m.cx;
      CursorPosition(n, 1);
      m.cx = cx;
      break;
    }
    case 'g':  // TBC
      if (p.Selector() == 0 && m.cx < static_cast<int>(m.tabs.size())) {
        m.tabs[static_cast<std::size_t>(m.cx)] = false;
      } else if (p.Selector() == 3) {
        std::fill(m.tabs.begin(), m.tabs.end(), false);
      }
      break;
    case 'h':  // SM
    case 'l':  // RM
      for (std::size_t g = 0; g < p.Groups(); ++g) {
        if (p.First(g) == 4) m.insert = final == 'h';
        if (p.First(g) == 20) m.lnm = final == 'h';
      }
      break;
    case 'm':  // SGR
      ApplySgr(p, m.pen);
      break;
    case 'r':  // DECSTBM
      ScrollRegion();
      break;
    case 's':  // SCOSC
      if (p.Groups() == 0) m.SaveCursor(m.saved);
      break;
    case 'u':  // SCORC
      if (p.Groups() == 0) m.RestoreCursor(m.saved);
      break;
    default:
      break;
  }
}

}  // namespace halvorn::term
