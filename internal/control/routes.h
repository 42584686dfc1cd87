// The control API's route table, as data: each row a method, a path pattern and its handler.
// A pattern's parameters are taken out of the path before the handler runs. Whether two rows
// can answer one request is decided from the rows alone, so the table's order never matters.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvorn::control {

class API;
class Request;
struct Response;

// What a parameter of a path pattern takes.
enum class Param : uint8_t {
  None,     // no parameter: the path is exact
  Any,      // {*}: any text, slashes too, not kept
  Segment,  // {key}: decoded as one URL path segment, the raw text when that fails
  Session,  // {id}: a segment that must be a session id
  Rest,     // {verb}, {path}: the rest of the path as sent, slashes kept
};

// What the parameters took out of a path.
struct PathArgs {
  std::string ID;    // {key}: the decoded segment; {id}: the session id, "" when not one
  std::string Rest;  // {verb}, {path}
};

// A path pattern: a literal prefix, then up to two parameters, then a literal suffix. One
// parameter sits between prefix and suffix, which may share their slash ("/vms/{*}/exec" fits
// "/vms/exec"), as a plain begins-and-ends test of the path would. Two are "{id}/{verb}" at the
// end: the rest after the prefix split at its first slash, so a rest without one does not fit.
struct Pattern {
  std::string_view Text;    // as written
  std::string_view Prefix;  // the whole path when there is no parameter
  std::string_view Suffix;
  Param First = Param::None;
  Param Second = Param::None;

  // A malformed pattern does not compile.
  consteval Pattern(const char* text) : Text(text) {
    const size_t open = Text.find('{');
    if (open == std::string_view::npos) {
      if (Text.find('}') != std::string_view::npos) throw std::logic_error("stray '}'");
      Prefix = Text;
      return;
    }
    Prefix = Text.substr(0, open);
    const size_t close = Text.find('}', open);
    if (close == std::string_view::npos) throw std::logic_error("unclosed '{'");
    First = param(Text.substr(open + 1, close - open - 1));
    std::string_view after = Text.substr(close + 1);
    if (after.starts_with("/{")) {
      if (!after.ends_with("}") || after.find('}') != after.size() - 1) {
        throw std::logic_error("a second parameter ends the pattern");
      }
      Second = param(after.substr(2, after.size() - 3));
      if (First == Param::Rest || Second != Param::Rest) {
        throw std::logic_error("two parameters are a segment and the rest");
      }
      return;
    }
    if (after.find_first_of("{}") != std::string_view::npos) {
      throw std::logic_error("a second parameter follows the first after one slash");
    }
    if (First == Param::Rest && !after.empty()) throw std::logic_error("the rest ends the path");
    Suffix = after;
  }

  constexpr bool Exact() const { return First == Param::None; }

  constexpr bool Fits(std::string_view path) const {
    if (Exact()) return path == Prefix;
    if (!path.starts_with(Prefix)) return false;
    if (Second != Param::None) return path.substr(Prefix.size()).find('/') != path.npos;
    return path.ends_with(Suffix);
  }

  // The parameters of a path that fits.
  PathArgs Take(std::string_view path) const;

 private:
  static consteval Param param(std::string_view name) {
    if (name == "*") return Param::Any;
    if (name == "key") return Param::Segment;
    if (name == "id") return Param::Session;
    if (name == "verb" || name == "path") return Param::Rest;
    throw std::logic_error("unknown parameter");
  }
};

using RouteHandler = Response (*)(API& api, Request& req, const PathArgs& args);

inline constexpr std::string_view kAnyMethod = "*";

// What a row answers for a path whose {id} is not a session id.
enum class BadID : uint8_t {
  NoRoute,     // as for a request no row takes
  BadRequest,  // 400 "Bad session id"
};

struct RouteRow {
  std::string_view Method;  // compared exactly; kAnyMethod takes every method
  Pattern Path;
  RouteHandler Run;
  BadID OnBadID = BadID::NoRoute;

  constexpr bool Takes(std::string_view method, std::string_view path) const {
    return (Method == kAnyMethod || Method == method) && Path.Fits(path);
  }
};

// Whether some request fits both rows while neither is an exact path within the other's
// pattern and methods: answering it would depend on the rows' order.
constexpr bool Ambiguous(const RouteRow& a, const RouteRow& b) {
  const bool methodsMeet = a.Method == b.Method || a.Method == kAnyMethod || b.Method == kAnyMethod;
  if (!methodsMeet) return false;
  const Pattern &p = a.Path, &q = b.Path;
  if (p.Exact() && q.Exact()) return p.Prefix == q.Prefix;
  if (p.Exact() != q.Exact()) {
    const RouteRow& exact = p.Exact() ? a : b;
    const RouteRow& pattern = p.Exact() ? b : a;
    const bool within = pattern.Method == kAnyMethod || pattern.Method == exact.Method;
    return pattern.Path.Fits(exact.Path.Prefix) && !within;
  }
  // Two patterns: a path long enough begins with both prefixes and ends with both suffixes.
  const bool prefixes = p.Prefix.starts_with(q.Prefix) || q.Prefix.starts_with(p.Prefix);
  const bool suffixes = p.Suffix.ends_with(q.Suffix) || q.Suffix.ends_with(p.Suffix);
  return prefixes && suffixes;
}

constexpr bool Unambiguous(std::span<const RouteRow> rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t j = i + 1; j < rows.size(); ++j) {
      if (Ambiguous(rows[i], rows[j])) return false;
    }
  }
  return true;
}

// Sorted by path pattern, then method, so each row has one place to go.
constexpr bool Sorted(std::span<const RouteRow> rows) {
  for (size_t i = 1; i < rows.size(); ++i) {
    const RouteRow &a = rows[i - 1], &b = rows[i];
    if (a.Path.Text > b.Path.Text || (a.Path.Text == b.Path.Text && a.Method >= b.Method)) {
      return false;
    }
  }
  return true;
}

// The per-session verbs' path, which SplitVerbPath splits as the table does.
inline constexpr Pattern kVerbPath = "/agent-sessions/{id}/{verb}";

// The row that answers a request: an exact path before a pattern; none when no row takes it.
constexpr const RouteRow* FindRoute(std::span<const RouteRow> rows, std::string_view method,
                                    std::string_view path) {
  const RouteRow* pattern = nullptr;
  for (const RouteRow& r : rows) {
    if (!r.Takes(method, path)) continue;
    if (r.Path.Exact()) return &r;
    pattern = &r;
  }
  return pattern;
}

}  // namespace halvorn::control
