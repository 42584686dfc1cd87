#include "term/sgr.h"

#include <algorithm>
#include <array>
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

// What a parameter without sub-parameters does to the pen, as masks, so applying one takes no
// branch on its value (a coloured line's codes vary too much for a branch to predict): the
// flags become (fl & flKeep) | flSet, each colour (c & keep) | set.
struct SgrEffect {
  std::uint16_t flKeep = 0xFFFF;
  std::uint16_t flSet = 0;
  std::uint32_t fgKeep = ~0u;
  std::uint32_t fgSet = 0;
  std::uint32_t bgKeep = ~0u;
  std::uint32_t bgSet = 0;
};

// Parameters from this value on change nothing: they share the last entry.
constexpr int kSgrCodes = 108;

constexpr std::array<SgrEffect, kSgrCodes + 1> MakeSgrEffects() {
  std::array<SgrEffect, kSgrCodes + 1> t{};
  auto set = [&](int v, std::uint16_t f) { t[v].flSet = f; };
  auto clear = [&](int v, std::uint16_t f) { t[v].flKeep = static_cast<std::uint16_t>(~f); };
  t[0] = SgrEffect{0, 0, 0, 0, 0, 0};
  set(1, kBold);
  set(2, kDim);
  set(3, kItalic);
  set(4, kUnderline);
  set(5, kBlink);
  set(6, kBlink);
  set(7, kInverse);
  set(8, kHidden);
  set(9, kStrike);
  set(21, kDoubleUnderline);
  clear(22, kBold | kDim);
  clear(23, kItalic);
  clear(24, kUnderline | kDoubleUnderline);
  clear(25, kBlink);
  clear(27, kInverse);
  clear(28, kHidden);
  clear(29, kStrike);
  set(53, kOverline);
  clear(55, kOverline);
  auto fg = [&](int v, std::uint32_t c) {
    t[v].fgKeep = 0;
    t[v].fgSet = c;
  };
  auto bg = [&](int v, std::uint32_t c) {
    t[v].bgKeep = 0;
    t[v].bgSet = c;
  };
  for (int v = 30; v <= 37; ++v) fg(v, static_cast<std::uint32_t>(v - 29));
  for (int v = 40; v <= 47; ++v) bg(v, static_cast<std::uint32_t>(v - 39));
  for (int v = 90; v <= 97; ++v) fg(v, static_cast<std::uint32_t>(v - 81));
  for (int v = 100; v <= 107; ++v) bg(v, static_cast<std::uint32_t>(v - 91));
  fg(39, 0);
  bg(49, 0);
  return t;
}

constexpr std::array<SgrEffect, kSgrCodes + 1> kSgrEffects = MakeSgrEffects();

template <class Params>
void ApplySgrOf(const Params& p, Attr& pen) {
  if (p.Groups() == 0) {
    pen = Attr{};
    return;
  }
  Attr a = pen;
  for (std::size_t i = 0; i < p.Groups(); ++i) {
    int v = std::max(p.First(i), 0);
    if (v == 38 || v == 48 || v == 58) {
      ExtendedColor c = ExtColorOf(p, i);
      if (v == 38) a.fg = c.color;
      if (v == 48) a.bg = c.color;
      i += c.consumed;
      continue;
    }
    if (v == 4 && p.GroupSize(i) > 1 && p.Value(i, 1) == 0) {
      a.fl &= ~(kUnderline | kDoubleUnderline);
      continue;
    }
    const SgrEffect& e = kSgrEffects[static_cast<std::size_t>(std::min(v, kSgrCodes))];
    a.fl = static_cast<std::uint16_t>((a.fl & e.flKeep) | e.flSet);
    a.fg = (a.fg & e.fgKeep) | e.fgSet;
    a.bg = (a.bg & e.bgKeep) | e.bgSet;
  }
  pen = a;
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
  // A reset alone is the rendition change programs send most: it ends every coloured word.
  if (body.empty() || body == "0") {
    pen = Attr{};
    return true;
  }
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
