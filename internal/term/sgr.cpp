#include "term/sgr.h"

#include <algorithm>
#include <charconv>

namespace halvorn::term {

namespace {

std::uint32_t Component(int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); }

std::uint32_t Direct(int r, int g, int b) {
  return kDirectColor + (Component(r) << 16) + (Component(g) << 8) + Component(b);
}

void AppendInt(std::string& out, std::uint32_t v) {
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

template <class Params>
ExtendedColor ExtColorOf(const Params& p, std::size_t i) {
  std::size_t size = p.GroupSize(i);
  if (size > 1) {
    int sel = p.Value(i, 1);
    if (sel == 2) {
      std::size_t first = 2;
      if (size - 2 >= 4) ++first;  // a colour-space number comes first
      if (size - first >= 3) {
        return {Direct(p.Value(i, first), p.Value(i, first + 1), p.Value(i, first + 2)), 0};
      }
      return {0, 0};
    }
    if (sel == 5 && size > 2) return {Component(p.Value(i, 2)) + 1, 0};
    return {0, 0};
  }
  std::size_t groups = p.Groups();
  if (i + 1 >= groups) return {0, 0};
  int sel = p.First(i + 1);
  if (sel == 2) {
    if (i + 4 >= groups) return {0, groups - i - 1};
    return {Direct(p.First(i + 2), p.First(i + 3), p.First(i + 4)), 4};
  }
  if (sel == 5) {
    if (i + 2 >= groups) return {0, 1};
    return {Component(p.First(i + 2)) + 1, 2};
  }
  return {0, 1};
}

template <class Params>
void ApplySgrOf(const Params& p, Attr& pen) {
  if (p.Groups() == 0) {
    pen = Attr{};
    return;
  }
  for (std::size_t i = 0; i < p.Groups(); ++i) {
    int v = std::max(p.First(i), 0);
    switch (v) {
      case 0:
        pen = Attr{};
        break;
      case 1:
        pen.fl |= kBold;
        break;
      case 2:
        pen.fl |= kDim;
        break;
      case 3:
        pen.fl |= kItalic;
        break;
      case 4:
        if (p.GroupSize(i) > 1 && p.Value(i, 1) == 0) {
          pen.fl &= ~(kUnderline | kDoubleUnderline);
        } else {
          pen.fl |= kUnderline;
        }
        break;
      case 5:
      case 6:
        pen.fl |= kBlink;
        break;
      case 7:
        pen.fl |= kInverse;
        break;
      case 8:
        pen.fl |= kHidden;
        break;
      case 9:
        pen.fl |= kStrike;
        break;
      case 21:
        pen.fl |= kDoubleUnderline;
        break;
      case 22:
        pen.fl &= ~(kBold | kDim);
        break;
      case 23:
        pen.fl &= ~kItalic;
        break;
      case 24:
        pen.fl &= ~(kUnderline | kDoubleUnderline);
        break;
      case 25:
        pen.fl &= ~kBlink;
        break;
      case 27:
        pen.fl &= ~kInverse;
        break;
      case 28:
        pen.fl &= ~kHidden;
        break;
      case 29:
        pen.fl &= ~kStrike;
        break;
      case 38:
      case 48:
      case 58: {
        ExtendedColor c = ExtColorOf(p, i);
        if (v == 38) pen.fg = c.color;
        if (v == 48) pen.bg = c.color;
        i += c.consumed;
        break;
      }
      case 39:
        pen.fg = 0;
        break;
      case 49:
        pen.bg = 0;
        break;
      case 53:
        pen.fl |= kOverline;
        break;
      case 55:
        pen.fl &= ~kOverline;
        break;
      default:
        if (v >= 30 && v <= 37) pen.fg = static_cast<std::uint32_t>(v - 29);
        if (v >= 40 && v <= 47) pen.bg = static_cast<std::uint32_t>(v - 39);
        if (v >= 90 && v <= 97) pen.fg = static_cast<std::uint32_t>(v - 81);
        if (v >= 100 && v <= 107) pen.bg = static_cast<std::uint32_t>(v - 91);
        break;
    }
  }
}

// The parameters of an SGR sequence with only digits and ";" (the form programs send nearly
// always), read in place: each value is a group of its own.
class FlatParams {
 public:
  // False when body holds anything else or more than kMax values.
  bool Read(std::string_view body) {
    n_ = 0;
    int v = kEmpty;
    for (char c : body) {
      if (c >= '0' && c <= '9') {
        int d = c - '0';
        // v is at most kMaxParam, so v * 10 + d cannot overflow.
        v = v == kEmpty ? d : std::min(v * 10 + d, kMaxParam);
      } else if (c == ';' && n_ + 1 < kMax) {
        v_[n_++] = v;
        v = kEmpty;
      } else {
        return false;
      }
    }
    if (!body.empty()) v_[n_++] = v;
    return true;
  }
  std::size_t Groups() const { return n_; }
  std::size_t GroupSize(std::size_t) const { return 1; }
  int Value(std::size_t g, std::size_t i) const { return i == 0 ? v_[g] : kEmpty; }
  int First(std::size_t g) const { return g < n_ ? v_[g] : kEmpty; }

 private:
  static constexpr std::size_t kMax = 32;
  int v_[kMax];
  std::size_t n_ = 0;
};

}  // namespace

ExtendedColor ExtColor(const CsiParams& p, std::size_t i) { return ExtColorOf(p, i); }

void ApplySgr(const CsiParams& p, Attr& pen) { ApplySgrOf(p, pen); }

bool ApplyFlatSgr(std::string_view body, Attr& pen) {
  FlatParams p;
  if (!p.Read(body)) return false;
  ApplySgrOf(p, pen);
  return true;
}

void AppendColorCode(std::string& out, std::uint32_t c, bool background) {
  if (c == 0) {
    out += background ? "49" : "39";
  } else if (c >= kDirectColor) {
    out += background ? "48;2;" : "38;2;";
    AppendInt(out, (c >> 16) & 0xFF);
    out += ';';
    AppendInt(out, (c >> 8) & 0xFF);
    out += ';';
    AppendInt(out, c & 0xFF);
  } else if (c <= 8) {
    AppendInt(out, (background ? 39 : 29) + c);
  } else if (c <= 16) {
    AppendInt(out, (background ? 91 : 81) + c);
  } else {
    out += background ? "48;5;" : "38;5;";
    AppendInt(out, c - 1);
  }
}

void AppendSgrTransition(std::string& out, const Attr& from, const Attr& to) {
  static constexpr struct {
    std::uint16_t flag;
    const char* code;
  } kCodes[] = {
      {kBold, "1"},    {kDim, "2"},    {kItalic, "3"}, {kUnderline, "4"},         {kBlink, "5"},
      {kInverse, "7"}, {kHidden, "8"}, {kStrike, "9"}, {kDoubleUnderline, "4:2"}, {kOverline, "53"},
  };
  if (from == to) return;
  Attr base = from;
  std::size_t start = out.size();
  out += "\x1b[";
  bool any = false;
  auto sep = [&] {
    if (any) out += ';';
    any = true;
  };
  if ((from.fl & ~to.fl) != 0) {
    sep();
    out += '0';
    base = Attr{};
  }
  for (const auto& c : kCodes) {
    if ((to.fl & c.flag) != 0 && (base.fl & c.flag) == 0) {
      sep();
      out += c.code;
    }
  }
  if (base.fg != to.fg) {
    sep();
    AppendColorCode(out, to.fg, false);
  }
  if (base.bg != to.bg) {
    sep();
    AppendColorCode(out, to.bg, true);
  }
  if (!any) {
    out.resize(start);
    return;
  }
  out += 'm';
}

}  // namespace halvorn::term
