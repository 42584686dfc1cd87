#include "delegation/shimcalls.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "delegation/lines.h"
#include "delegation/ordered.h"

namespace halvorn::delegation {
namespace {

using namespace std::chrono_literals;

constexpr auto kMethodLimit = 60s;
constexpr auto kToolLimit = 300s;
// A call that waits on the far side (wait, ask, request) gets its own wait plus this margin.
constexpr auto kWaitMargin = 40s;
constexpr double kMaxWaitSeconds = 50;
// JSON-RPC's code for a request the other side will not take.
constexpr int kInvalidRequest = -32600;

std::string encodedLine(const Ordered& reply) {
  auto text = encodeOrdered(reply);
  return (text ? *text : std::string("{}")) + "\n";
}

std::optional<Message> argumentsOf(const Rpc& m) {
  if (!m.params) return std::nullopt;
  auto raw = m.params->Get("arguments");
  if (!raw) return std::nullopt;
  return Message::Parse(*raw);
}

std::optional<std::string> toolName(const Rpc& m) {
  if (!m.params) return std::nullopt;
  auto raw = m.params->Get("name");
  if (!raw) return std::nullopt;
  return DecodeString(*raw);
}

}  // namespace

std::optional<Rpc> parseRPC(std::string_view line) {
  auto msg = Message::Parse(line);
  if (!msg) return std::nullopt;
  Rpc m;
  m.method = msg->Get("method");
  m.methodIsString = m.method && DecodeString(*m.method).has_value();
  m.id = msg->Get("id");
  if (auto params = msg->Get("params")) m.params = Message::Parse(*params);
  return m;
}

std::string callKey(std::string_view rawID) {
  using nlohmann::json;
  // Numbers become doubles, as a generic decoder keeps every number.
  bool finite = true;
  json::parser_callback_t asDouble = [&finite](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::value && parsed.is_number()) {
      double d = parsed.get<double>();
      if (!std::isfinite(d)) finite = false;
      parsed = d;
    }
    return true;
  };
  json v = json::parse(rawID, asDouble, /*allow_exceptions=*/false);
  if (v.is_discarded() || !finite) return std::string(rawID);
  json key = json::object();
  key["k"] = std::move(v);
  return key.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<base::Clock::duration> callLimit(const Rpc& m) {
  if (!m.method || DecodeString(*m.method) != "tools/call") return kMethodLimit;
  auto args = argumentsOf(m);
  if (args) {
    if (auto files = args->Get("files"); files && NonEmptyArray(*files)) return std::nullopt;
  }
  auto name = toolName(m);
  if (name == "delegate") return std::nullopt;
  if (name == "wait" || name == "ask" || name == "request") {
    double wait = kMaxWaitSeconds;
    if (args) {
      if (auto raw = args->Get("timeout_seconds")) {
        if (auto n = DecodeNumber(*raw)) wait = std::clamp(*n, 0.0, kMaxWaitSeconds);
      }
    }
    return kWaitMargin +
           std::chrono::duration_cast<base::Clock::duration>(std::chrono::duration<double>(wait));
  }
  return kToolLimit;
}

std::string callLabel(const Rpc& m) {
  std::string label = m.method ? DecodeString(*m.method).value_or("") : "";
  if (auto name = toolName(m)) label += " " + *name;
  return label;
}

void ShimCalls::sent(std::string_view line, uint64_t gen, base::Clock::time_point now) {
  auto m = parseRPC(line);
  if (!m || !m->request()) return;
  ShimCall c{.id = std::string(*m->id),
             .key = callKey(*m->id),
             .line = std::string(line),
             .gen = gen,
             .sentAt = now,
             .limit = callLimit(*m),
             .label = callLabel(*m)};
  removeKey(c.key);
  calls_.push_back(std::move(c));
}

void ShimCalls::answered(std::string_view line) {
  auto m = parseRPC(line);
  if (m && m->response()) removeKey(callKey(*m->id));
}

void ShimCalls::removeKey(std::string_view key) {
  std::erase_if(calls_, [key](const ShimCall& c) { return c.key == key; });
}

std::optional<ShimCall> ShimCalls::takeKey(std::string_view key) {
  auto it =
      std::find_if(calls_.begin(), calls_.end(), [key](const ShimCall& c) { return c.key == key; });
  if (it == calls_.end()) return std::nullopt;
  ShimCall c = std::move(*it);
  calls_.erase(it);
  return c;
}

std::vector<ShimCall> ShimCalls::takeGen(uint64_t gen) {
  std::vector<ShimCall> taken, kept;
  for (auto& c : calls_) (c.gen == gen ? taken : kept).push_back(std::move(c));
  calls_ = std::move(kept);
  return taken;
}

std::vector<ShimCall> ShimCalls::overdue(base::Clock::time_point now) const {
  std::vector<ShimCall> late;
  for (const auto& c : calls_) {
    if (c.limit && now - c.sentAt > *c.limit) late.push_back(c);
  }
  return late;
}

std::string lostReply(const ShimCall& c) {
  Ordered reply{{"jsonrpc", "2.0"}, {"id", RawJSON{c.id}}};
  if (c.label.starts_with("tools/call")) {
    reply.push_back(
        {"result",
         Ordered{{"content", Value::List{Ordered{{"type", "text"}, {"text", kLostCallText}}}},
                 {"isError", true}}});
  } else {
    reply.push_back({"error", Ordered{{"code", -32000}, {"message", kLostCallText}}});
  }
  return encodedLine(reply);
}

std::string overlongReply(std::string_view rawID) {
  const std::string text = "This message is longer than " + std::to_string(kMaxLine >> 20) +
                           " MiB, the most the delegation link carries in one line, so it was "
                           "not sent.";
  return encodedLine({{"jsonrpc", "2.0"},
                      {"id", RawJSON{rawID}},
                      {"error", Ordered{{"code", kInvalidRequest}, {"message", text}}}});
}

}  // namespace halvorn::delegation
