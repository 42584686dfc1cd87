#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/strings.h"
#include "base/utf8.h"
#include "shims/tmux/format.h"
#include "shims/tmux/glob.h"

namespace halvorn::shims {
namespace {

// Decimal places asked of `e|op|f|N` past this are clamped; a double has no more digits.
constexpr long long kMaxDecimals = 10000;
// Only \0 to \9 name groups in a replacement.
constexpr int kMaxGroups = 10;

// A replacement text as literal runs and group references.
struct ReplPiece {
  int group = -1;  // -1: `text` is literal
  std::string text;
};

std::vector<ReplPiece> regexpRepl(std::string_view repl) {
  std::vector<ReplPiece> pieces;
  std::string lit;
  for (size_t i = 0; i < repl.size(); ++i) {
    if (repl[i] == '\\' && i + 1 < repl.size() && repl[i + 1] >= '0' && repl[i + 1] <= '9') {
      if (!lit.empty()) pieces.push_back({-1, std::move(lit)});
      lit.clear();
      pieces.push_back({repl[i + 1] - '0', ""});
      ++i;
    } else {
      lit += repl[i];
    }
  }
  if (!lit.empty()) pieces.push_back({-1, std::move(lit)});
  return pieces;
}

std::string lowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    base::Rune r = base::DecodeRune(s);
    if (r.value == base::kReplacementChar && r.size == 1) {
      out += s[0];
    } else {
      base::AppendRune(
          out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.value))));
    }
    s.remove_prefix(static_cast<size_t>(r.size));
  }
  return out;
}

// A number as tmux's arithmetic reads it: decimal, with an exponent, or infinity or NaN.
std::optional<double> parseNumber(std::string_view s) {
  s = base::TrimSpace(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  double v = 0;
  std::string lower = base::ToLowerASCII(s);
  if (lower == "inf" || lower == "infinity") {
    v = std::numeric_limits<double>::infinity();
  } else if (lower == "nan") {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) {
      return std::nullopt;
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  }
  return negative ? -v : v;
}

std::string fixedText(double v, long long decimals) {
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string buf(400 + static_cast<size_t>(std::max(0LL, decimals)), '\0');
  auto res = decimals < 0
                 ? std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed)
                 : std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed,
                                 static_cast<int>(decimals));
  buf.resize(static_cast<size_t>(res.ptr - buf.data()));
  return buf;
}

// Truncated toward zero and held within the range of a 64-bit integer.
std::string integerText(double v) {
  constexpr double lo = -9223372036854775808.0;  // -2^63, exact
  if (v >= -lo) return std::to_string(std::numeric_limits<int64_t>::max());
  if (v <= lo) return std::to_string(std::numeric_limits<int64_t>::min());
  return std::to_string(static_cast<int64_t>(std::trunc(v)));
}

}  // namespace

std::optional<std::string> arith(const std::vector<std::string>& args, std::string_view left,
                                 std::string_view right) {
  if (args.empty()) return std::nullopt;
  const std::string& op = args[0];
  bool floating = args.size() >= 2 && args[1].find('f') != std::string::npos;
  long long decimals = 2;
  if (args.size() >= 3) decimals = base::ParseInt(args[2]).value_or(2);
  decimals = std::min(decimals, kMaxDecimals);
  auto l = parseNumber(left), r = parseNumber(right);
  if (!l || !r) return std::nullopt;
  double a = floating ? *l : std::trunc(*l), b = floating ? *r : std::trunc(*r);
  double v = 0;
  if (op == "+") {
    v = a + b;
  } else if (op == "-") {
    v = a - b;
  } else if (op == "*") {
    v = a * b;
  } else if (op == "/") {
    if (b == 0) return std::nullopt;
    v = a / b;
  } else if (op == "%" || op == "m") {
    if (b == 0) return std::nullopt;
    v = std::fmod(a, b);
  } else if (op == "<") {
    v = a < b;
  } else if (op == ">") {
    v = a > b;
  } else if (op == "==") {
    v = a == b;
  } else if (op == "!=") {
    v = a != b;
  } else if (op == "<=") {
    v = a <= b;
  } else if (op == ">=") {
    v = a >= b;
  } else {
    return std::nullopt;
  }
  if (std::isnan(v)) return std::nullopt;
  return floating ? fixedText(v, decimals) : integerText(v);
}

FormatExpander::FormatExpander(VariableLookup& vars) : vars_(vars) {}
// Here, where RE2 is a complete type.
FormatExpander::~FormatExpander() = default;

const re2::RE2* FormatExpander::pattern(std::string_view text, bool caseless) {
  auto key = std::pair{std::string(text), caseless};
  auto it = patterns_.find(key);
  if (it == patterns_.end()) {
    re2::RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_case_sensitive(!caseless);
    auto re = std::make_unique<re2::RE2>(re2::StringPiece(text.data(), text.size()), opts);
    if (!re->ok()) re.reset();
    it = patterns_.emplace(std::move(key), std::move(re)).first;
  }
  return it->second.get();
}

bool FormatExpander::matchMod(std::string_view flags, std::string_view pat,
                              std::string_view subject) {
  bool caseless = flags.find('i') != std::string_view::npos;
  if (flags.find('r') != std::string_view::npos) {
    const re2::RE2* re = pattern(pat, caseless);
    return re && re2::RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), *re);
  }
  if (caseless) return globMatch(lowerText(pat), lowerText(subject));
  return globMatch(pat, subject);
}

// Every non-overlapping match of the modifier's pattern in `v` replaced; an empty match right
// after a match is not replaced, and the scan always moves on by at least one character.
std::optional<std::string> FormatExpander::substitute(const std::string& v, const Modifier& m) {
  const re2::RE2* re = pattern(m.args[0], false);
  if (!re) return v;
  std::vector<ReplPiece> repl = regexpRepl(m.args[1]);
  int groups = std::min(1 + re->NumberOfCapturingGroups(), kMaxGroups);
  re2::StringPiece text(v), found[kMaxGroups];
  std::string out;
  size_t search = 0, lastEnd = 0;
  while (search <= v.size()) {
    if (!re->Match(text, search, v.size(), re2::RE2::UNANCHORED, found, groups)) break;
    auto start = static_cast<size_t>(found[0].data() - v.data());
    size_t end = start + found[0].size();
    size_t before = out.size();
    out.append(v, lastEnd, start - lastEnd);
    if (end > lastEnd || start == 0) {
      for (const ReplPiece& p : repl) {
        if (p.group < 0) {
          out += p.text;
        } else if (p.group < groups && found[p.group].data()) {
          out.append(found[p.group].data(), found[p.group].size());
        }
      }
    }
    if (!charge(out.size() - before)) return std::nullopt;
    lastEnd = end;
    size_t width =
        search < v.size()
            ? static_cast<size_t>(base::DecodeRune(std::string_view(v).substr(search)).size)
            : 0;
    if (search + width > end) {
      search += width;
    } else if (search + 1 > end) {
      ++search;
    } else {
      search = end;
    }
  }
  out.append(v, lastEnd);
  return out;
}

}  // namespace halvorn::shims
