#include "control/api.h"

#include "control/route_handlers.h"
#include "control/routes.h"

namespace halvorn::control {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescapeSegment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

std::string idSegment(std::string_view path, std::string_view prefix, std::string_view suffix) {
  if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
  if (!suffix.empty() && path.ends_with(suffix)) path.remove_suffix(suffix.size());
  auto decoded = unescapeSegment(path);
  return decoded ? *decoded : std::string(path);
}

std::optional<VerbPath> SplitVerbPath(std::string_view path) {
  if (!kVerbPath.Fits(path)) return std::nullopt;
  PathArgs args = kVerbPath.Take(path);
  if (args.ID.empty()) return std::nullopt;
  return VerbPath{std::move(args.ID), std::move(args.Rest)};
}

std::pair<int, base::Json> sessErr(const base::Error& err) {
  if (auto e = sessions::Error::From(err)) return {e->Status, {{"error", e->Message}}};
  return {500, {{"error", err.Message()}}};
}

void API::SetKeys(std::shared_ptr<control::Keys> keys) {
  std::lock_guard lock(remoteMu_);
  keys_ = std::move(keys);
}

void API::SetHalvorn(std::shared_ptr<control::Halvorn> halvorn) {
  std::lock_guard lock(remoteMu_);
  halvorn_ = std::move(halvorn);
}

std::shared_ptr<Keys> API::AttachedKeys() {
  std::lock_guard lock(remoteMu_);
  return keys_;
}

std::shared_ptr<Halvorn> API::AttachedHalvorn() {
  std::lock_guard lock(remoteMu_);
  return halvorn_;
}

base::Json API::GridCells() {
  std::lock_guard lock(gridMu_);
  return grid_;
}

void API::SetGridCells(base::Json cells) {
  std::lock_guard lock(gridMu_);
  grid_ = std::move(cells);
  ++gridGeneration_;
}

uint64_t API::gridGeneration() {
  std::lock_guard lock(gridMu_);
  return gridGeneration_;
}

// What a request that no row takes, or whose session id is not one, is answered comes from here
// alone; a row's handler gets the path's parameters already taken out.
Response API::Route(Request& req) {
  const RouteRow* row = RouteFor(req.Method, req.Path);
  if (!row) return notAvailable();
  PathArgs args = row->Path.Exact() ? PathArgs{} : row->Path.Take(req.Path);
  if (row->Path.First == Param::Session && args.ID.empty()) {
    return row->OnBadID == BadID::BadRequest ? failure(400, "Bad session id") : notAvailable();
  }
  return row->Run(*this, req, args);
}

}  // namespace halvorn::control
