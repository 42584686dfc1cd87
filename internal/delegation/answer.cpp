#include "delegation/answer.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/stdio.h"
#include "base/strings.h"
#include "delegation/catalog.h"
#include "delegation/ordered.h"

namespace halvorn::delegation {
namespace {

constexpr int64_t kMethodNotFound = -32601;

// The catalogue is part of the program: text that is not JSON is a defect of the build.
[[noreturn]] void badCatalog() {
  std::string why = "not JSON";
  try {
    auto parsed = nlohmann::json::parse(kCatalogText);
    why = "not JSON: " + parsed.dump().substr(0, 40);
  } catch (const std::exception& e) {
    why = e.what();
  }
  base::WriteStderr("delegation: bad embedded catalog: " + why + "\n");
  std::abort();
}

Value toolCallResult(bool hadRelay) {
  std::string_view text = hadRelay ? kRelayDroppedText : kNoRelayText;
  return Ordered{{"content", Value::List{Ordered{{"type", "text"}, {"text", text}}}},
                 {"isError", true}};
}

Value initializeResult() {
  return Ordered{
      {"protocolVersion", kProtocolVersion},
      {"serverInfo", Ordered{{"name", kServerName}, {"version", kServerVersion}}},
      {"capabilities", Ordered{{"tools", Ordered{{"listChanged", false}}}}},
      {"instructions", Instructions()},
  };
}

}  // namespace

const std::string& Tools() {
  static const std::string compact = [] {
    if (!ValidJSON(kCatalogText)) badCatalog();
    return CompactJSON(kCatalogText);
  }();
  return compact;
}

std::string_view Instructions() { return base::TrimSpace(kInstructionsText); }

std::string methodOf(const Message& msg) {
  auto raw = msg.Get("method");
  if (!raw) return "";
  return DecodeString(*raw).value_or("");
}

std::optional<std::string> answer(const Message& msg, bool hadRelay) {
  auto id = msg.Get("id");
  if (!id) return std::nullopt;
  std::string method = methodOf(msg);
  Ordered reply{{"jsonrpc", "2.0"}, {"id", RawJSON{*id}}};
  if (method == "ping") {
    reply.push_back({"result", Ordered{}});
  } else if (method == "initialize") {
    reply.push_back({"result", initializeResult()});
  } else if (method == "tools/list") {
    reply.push_back({"result", Ordered{{"tools", RawJSON{Tools()}}}});
  } else if (method == "tools/call") {
    reply.push_back({"result", toolCallResult(hadRelay)});
  } else {
    reply.push_back({"error", Ordered{{"code", kMethodNotFound}, {"message", "Method not found"}}});
  }
  auto text = encodeOrdered(reply);
  if (!text) return "{}";
  return std::move(*text);
}

}  // namespace halvorn::delegation
