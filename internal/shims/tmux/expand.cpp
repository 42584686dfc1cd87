#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/strings.h"
#include "base/utf8.h"
#include "paths/paths.h"
#include "shims/strftime.h"
#include "shims/tmux/format.h"

namespace halvorn::shims {
namespace {

// Nesting deeper than this expands to nothing.
constexpr int kMaxDepth = 10;
// One top-level expansion stops as a failure once the text it produced at every level, with
// each nested expansion counted as kStepCost bytes, passes this; that also bounds nested loops
// whose bodies produce nothing.
constexpr size_t kExpansionLimit = 4 << 20;
constexpr size_t kStepCost = 16;
// Padding and limit widths past this are clamped, so no request can exhaust memory.
constexpr long long kMaxWidth = 10000;

// One-letter forms ("#S") and the variables they stand for.
struct ShortForm {
  char letter;
  std::string_view variable;
};
constexpr ShortForm kShortForms[] = {
    {'D', "pane_id"},      {'F', "window_flags"}, {'H', "host"},
    {'I', "window_index"}, {'P', "pane_index"},   {'S', "session_name"},
    {'T', "pane_title"},   {'W', "window_name"},  {'h', "host_short"},
};

std::optional<std::string_view> shortFormVariable(char c) {
  for (const ShortForm& f : kShortForms) {
    if (f.letter == c) return f.variable;
  }
  return std::nullopt;
}

bool truthy(std::string_view s) { return !s.empty() && s != "0"; }

bool isEnd(std::string_view body, size_t i) {
  return i >= body.size() || body[i] == ';' || body[i] == ':';
}

// A character that separates a modifier's arguments ("s/a/b/", "e|+|").
bool isSeparator(char c) {
  return c > 0x20 && c < 0x7F && std::ispunct(static_cast<unsigned char>(c)) && c != '-' &&
         c != ':' && c != ';' && c != '#';
}

// The byte length of the first `n` characters of `s`.
size_t prefixBytes(std::string_view s, size_t n) {
  size_t at = 0;
  for (; n > 0 && at < s.size(); --n) {
    at += static_cast<size_t>(base::DecodeRune(s.substr(at)).size);
  }
  return at;
}

long long clampWidth(long long n) { return std::clamp(n, -kMaxWidth, kMaxWidth); }

std::string timeText(std::string_view v) {
  auto secs = base::ParseInt(v);
  if (!secs || *secs == 0) return "";
  auto t = localTime(*secs);
  return t ? strftime("%a %b %e %H:%M:%S %Y", *t) : "";
}

}  // namespace

std::ptrdiff_t formatSkip(std::string_view text, std::string_view wanted) {
  int depth = 0;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '#' && i + 1 < text.size()) {
      char n = text[i + 1];
      if (n == '{') ++depth;
      if (n == '{' || n == ',' || n == '#' || n == '}' || n == ':') {
        i += 2;
        continue;
      }
    }
    if (wanted.find(c) != std::string_view::npos && depth == (c == '}' ? 1 : 0)) {
      return static_cast<std::ptrdiff_t>(i);
    }
    if (c == '}') --depth;
    ++i;
  }
  return -1;
}

std::optional<std::pair<std::string_view, std::string_view>> choose(std::string_view text) {
  std::ptrdiff_t at = formatSkip(text, ",");
  if (at < 0) return std::nullopt;
  auto i = static_cast<size_t>(at);
  return std::pair{text.substr(0, i), text.substr(i + 1)};
}

std::string quoteShell(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (std::strchr("|&;<>()$`\\\"'*?[# =%", c) && c != '\0') out += '\\';
    out += c;
  }
  return out;
}

std::string FormatExpander::expand(std::string_view format, FormatScope& scope) {
  return expand1(format, scope, 0).text;
}

Expansion FormatExpander::expand1(std::string_view f, FormatScope& ctx, int depth) {
  if (depth > kMaxDepth) return {"", false};
  if (depth == 0) spent_ = 0;
  std::string out;
  if (!charge(kStepCost)) return {out, false};
  size_t i = 0;
  while (i < f.size()) {
    size_t hash = f.find('#', i);
    if (hash == std::string_view::npos || hash + 1 == f.size()) {
      out.append(f.substr(i));
      break;
    }
    out.append(f.substr(i, hash - i));
    size_t before = out.size();
    char c = f[hash + 1];
    i = hash + 2;
    switch (c) {
      case '#':
      case ',':
      case '}':
        out += c;
        break;
      case '(': {
        // Commands in formats are not run: the command is skipped.
        int open = 1;
        for (; i < f.size() && open > 0; ++i) {
          if (f[i] == '(') ++open;
          if (f[i] == ')') --open;
        }
        if (open > 0) return {out, false};
        break;
      }
      case '[':
        out += "#[";
        break;
      case '{': {
        std::ptrdiff_t end = formatSkip(f.substr(hash), "}");
        if (end < 0) return {out, false};
        auto close = hash + static_cast<size_t>(end);
        Expansion v = replace(f.substr(hash + 2, close - hash - 2), ctx, depth);
        if (!v.ok) return {out, false};
        out += v.text;
        i = close + 1;
        break;
      }
      default:
        if (auto var = shortFormVariable(c)) {
          out += vars_.lookup(*var, ctx).value_or("");
        } else {
          out += '#';
          out += c;
        }
    }
    if (!charge(out.size() - before)) return {out, false};
  }
  return {out, true};
}

ModifierList FormatExpander::buildModifiers(std::string_view body, FormatScope& ctx, int depth) {
  ModifierList list;
  auto expandArg = [&](std::string_view arg) { return expand1(arg, ctx, depth + 1).text; };
  size_t i = 0;
  while (i < body.size() && body[i] != ':') {
    if (body[i] == ';' && ++i >= body.size()) break;
    char e = body[i];
    if (std::strchr("labcdnwETSWPL<>", e) && e != '\0' && isEnd(body, i + 1)) {
      list.mods.push_back({std::string(1, e), {}});
      ++i;
      continue;
    }
    std::string_view two = body.substr(i, 2);
    if ((two == "||" || two == "&&" || two == "!=" || two == "==" || two == "<=" || two == ">=") &&
        isEnd(body, i + 2)) {
      list.mods.push_back({std::string(two), {}});
      i += 2;
      continue;
    }
    if (!std::strchr("mCNst=peq", e) || e == '\0') break;
    if (isEnd(body, i + 1)) {
      list.mods.push_back({std::string(1, e), {}});
      ++i;
      continue;
    }
    char sep = body[i + 1];
    if (!isSeparator(sep)) {
      std::ptrdiff_t end = formatSkip(body.substr(i + 1), ":;");
      if (end < 0) break;
      list.mods.push_back(
          {std::string(1, e), {expandArg(body.substr(i + 1, static_cast<size_t>(end)))}});
      i += 1 + static_cast<size_t>(end);
      continue;
    }
    ++i;
    const char wanted[] = {sep, ';', ':', '\0'};
    Modifier m{std::string(1, e), {}};
    do {
      if (body[i] == sep && isEnd(body, i + 1)) {
        ++i;
        break;
      }
      std::ptrdiff_t end = formatSkip(body.substr(i + 1), wanted);
      if (end < 0) break;
      m.args.push_back(expandArg(body.substr(i + 1, static_cast<size_t>(end))));
      i += 1 + static_cast<size_t>(end);
    } while (!isEnd(body, i));
    list.mods.push_back(std::move(m));
  }
  if (i >= body.size() || body[i] != ':') return {{}, body, false};
  list.rest = body.substr(i + 1);
  list.present = true;
  return list;
}

Expansion FormatExpander::replace(std::string_view body, FormatScope& ctx, int depth) {
  ModifierList ml = buildModifiers(body, ctx, depth);
  if (exhausted()) return {"", false};
  std::string_view x = ml.present ? ml.rest : body;

  std::vector<const Modifier*> subs;
  const Modifier *pad = nullptr, *limit = nullptr, *arithMod = nullptr, *match = nullptr;
  char loopKind = 0;
  std::string compare;
  bool timeMod = false, baseMod = false, dirMod = false, lengthMod = false, quoteMod = false,
       literal = false, expandMod = false, strftimeMod = false;
  for (const Modifier& m : ml.mods) {
    const std::string& n = m.name;
    if (n == "s") {
      if (m.args.size() >= 2) subs.push_back(&m);
    } else if (n == "t") {
      timeMod = true;
    } else if (n == "b") {
      baseMod = true;
    } else if (n == "d") {
      dirMod = true;
    } else if (n == "n" || n == "w") {
      lengthMod = true;
    } else if (n == "q") {
      quoteMod = true;
    } else if (n == "l") {
      literal = true;
    } else if (n == "E") {
      expandMod = true;
    } else if (n == "T") {
      strftimeMod = true;
    } else if (n == "p") {
      if (!m.args.empty()) pad = &m;
    } else if (n == "=") {
      if (!m.args.empty()) limit = &m;
    } else if (n == "e") {
      arithMod = &m;
    } else if (n == "m" || n == "C") {
      match = &m;
    } else if (n == "S" || n == "W" || n == "P" || n == "L") {
      loopKind = n[0];
    } else if (n == "<" || n == ">" || n.size() == 2) {
      compare = n;
    }
  }

  auto sub = [&](std::string_view text) { return expand1(text, ctx, depth + 1).text; };
  std::string v;
  if (literal) {
    v = std::string(x);
  } else if (loopKind) {
    v = loop(loopKind, x, ctx, depth).text;
  } else if (match) {
    if (match->name == "C") {
      v = "0";
    } else {
      auto parts = choose(x);
      if (!parts) return {"", false};
      std::string pattern = sub(parts->first), subject = sub(parts->second);
      v = matchMod(match->args.empty() ? "" : match->args[0], pattern, subject) ? "1" : "0";
    }
  } else if (!compare.empty()) {
    auto parts = choose(x);
    if (!parts) return {"", false};
    std::string l = sub(parts->first), r = sub(parts->second);
    bool result = compare == "=="   ? l == r
                  : compare == "!=" ? l != r
                  : compare == "<"  ? l < r
                  : compare == ">"  ? l > r
                  : compare == "<=" ? l <= r
                  : compare == ">=" ? l >= r
                  : compare == "||" ? truthy(l) || truthy(r)
                                    : truthy(l) && truthy(r);
    v = result ? "1" : "0";
  } else if (x.starts_with("?")) {
    std::string_view rest = x.substr(1);
    std::ptrdiff_t comma = formatSkip(rest, ",");
    if (comma < 0) return {"", false};
    std::string_view cond = rest.substr(0, static_cast<size_t>(comma));
    std::optional<std::string> found = vars_.lookup(cond, ctx);
    if (!found) {
      std::string e = sub(cond);
      found = e == cond ? "" : e;
    }
    auto branches = choose(rest.substr(static_cast<size_t>(comma) + 1));
    if (!branches) return {"", false};
    v = sub(truthy(*found) ? branches->first : branches->second);
  } else if (arithMod) {
    auto parts = choose(x);
    if (!parts) return {"", false};
    std::string l = sub(parts->first), r = sub(parts->second);
    auto result = arith(arithMod->args, l, r);
    if (!result) return {"", false};
    v = *result;
  } else {
    v = vars_.lookup(x, ctx).value_or("");
    if (timeMod) v = timeText(v);
    // Virtual paths: "/" alone separates on every platform.
    if (baseMod) v = paths::Base(v, paths::Style::kPosix);
    if (dirMod) v = paths::Dir(v, paths::Style::kPosix);
  }
  if (exhausted()) return {"", false};

  if (expandMod) v = sub(v);
  if (strftimeMod) {
    if (auto t = localTime(vars_.now())) v = sub(strftime(v, *t));
  }
  for (const Modifier* s : subs) {
    auto replaced = substitute(v, *s);
    if (!replaced) return {"", false};
    v = std::move(*replaced);
  }
  if (exhausted()) return {"", false};
  if (limit) {
    long long n = clampWidth(base::ParseInt(limit->args[0]).value_or(0));
    std::string marker = limit->args.size() >= 2 ? limit->args[1] : "";
    size_t chars = base::RuneCount(v);
    if (n > 0 && chars > static_cast<size_t>(n)) {
      v = v.substr(0, prefixBytes(v, static_cast<size_t>(n))) + marker;
    } else if (n < 0 && chars > static_cast<size_t>(-n)) {
      v = marker + v.substr(prefixBytes(v, chars - static_cast<size_t>(-n)));
    }
  }
  if (pad) {
    if (auto parsed = base::ParseInt(pad->args[0])) {
      long long n = clampWidth(*parsed);
      size_t chars = base::RuneCount(v);
      size_t want = static_cast<size_t>(n < 0 ? -n : n);
      if (chars < want) {
        std::string blanks(want - chars, ' ');
        v = n > 0 ? v + blanks : blanks + v;
      }
    }
  }
  if (lengthMod) v = std::to_string(base::RuneCount(v));
  if (quoteMod) v = quoteShell(v);
  return {std::move(v), true};
}

Expansion FormatExpander::loop(char kind, std::string_view format, FormatScope& ctx, int depth) {
  std::string out;
  switch (kind) {
    case 'S':
      if (!ctx.noSess) out = expand1(format, ctx, depth + 1).text;
      break;
    case 'W':
    case 'L':
      for (FormatScope& each : kind == 'W' ? vars_.windowScopes(ctx) : vars_.clientScopes(ctx)) {
        out += expand1(format, each, depth + 1).text;
        if (exhausted()) return {out, false};
      }
      break;
    case 'P':
      if (ctx.win) out = expand1(format, ctx, depth + 1).text;
      break;
    default:
      break;
  }
  return {out, !exhausted()};
}

bool FormatExpander::charge(size_t bytes) {
  spent_ = bytes > kExpansionLimit ? kExpansionLimit + 1 : spent_ + bytes;
  return !exhausted();
}

bool FormatExpander::exhausted() const { return spent_ > kExpansionLimit; }

}  // namespace halvorn::shims
