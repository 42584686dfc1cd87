#include "bridge_call.h"

#include <cmath>
#include <exception>

#include "base/record.h"

namespace halvorn::tray {

constexpr auto describe(base::RecordOf<Call>) {
  return base::Record("Call", base::Field("id", &Call::ID), base::Field("method", &Call::Method),
                      base::Field("params", &Call::Params));
}

namespace {

bool finiteEverywhere(const base::Json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const auto& item : v) {
      if (!finiteEverywhere(item)) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<Call> DecodeCall(std::string_view text) {
  bool ok = false;
  base::Json j = base::ParseJSON(text, &ok);
  if (!ok || !j.is_object()) return std::nullopt;
  Call call;
  if (!base::FromJson(j, call) || call.ID == 0) return std::nullopt;
  return call;
}

base::Result<base::Json> Invoke(const Handlers& handlers, const Call& call) {
  auto it = handlers.find(call.Method);
  if (it == handlers.end()) return base::Failf("no such call: {}", call.Method);
  try {
    return it->second(call.Params);
  } catch (const std::exception& e) {
    return base::Fail(base::Error(e.what()));
  }
}

namespace {

// "true,VALUE" or "false,TEXT": what settles a call, in either reply form.
std::string settlement(const base::Result<base::Json>& result) {
  if (!result) return "false," + base::WriteJSON(base::Json(result.error().Message()));
  if (!finiteEverywhere(*result)) return "true,null";
  return "true," + base::WriteJSON(*result);
}

}  // namespace

std::string ReplyScript(int64_t id, const base::Result<base::Json>& result) {
  return "window.__tandrelResolve(" + std::to_string(id) + "," + settlement(result) + ")";
}

std::string ReplyValue(const base::Result<base::Json>& result) {
  return "[" + settlement(result) + "]";
}

std::string BridgeScript(const Handlers& handlers, std::string_view poster,
                         std::string_view replier) {
  base::Json names = base::Json::array();
  for (const auto& [name, fn] : handlers) names.push_back(name);  // the map keeps byte order
  std::string s = "(function(){\"use strict\";var poster=";
  s += poster;
  s += ";var names=" + base::WriteJSON(names) + ";";
  s += R"JS(var pending=new Map();var next=0;
var settle=function(id,ok,value){var p=pending.get(id);if(!p)return;pending.delete(id);
if(ok){p.resolve(value);}else{p.reject(new Error(value));}};window.__tandrelResolve=settle;
)JS";
  if (replier.empty()) {
    s += "var send=function(id,m){poster.postMessage(m);};";
  } else {
    s += "var replier=";
    s += replier;
    s += R"JS(;var send=function(id,m){replier.postMessage(m).then(function(t){var r=JSON.parse(t);
settle(id,r[0],r[1]);},function(e){settle(id,false,String(e&&e.message||e));});};)JS";
  }
  s +=
      R"JS(names.forEach(function(name){window[name]=function(){var params=Array.prototype.slice.call(arguments);
var id=++next;return new Promise(function(resolve,reject){pending.set(id,{resolve:resolve,reject:reject});
send(id,JSON.stringify({id:id,method:name,params:params}));});};});})();)JS";
  return s;
}

template <>
bool Arg<bool>(const std::vector<base::Json>& params, size_t i) {
  bool v = false;
  if (i < params.size() && !base::Bool::Read(params[i], v, {"arg", "bool"})) v = false;
  return v;
}

template <>
int64_t Arg<int64_t>(const std::vector<base::Json>& params, size_t i) {
  int64_t v = 0;
  if (i < params.size() && !base::Int<int64_t>::Read(params[i], v, {"arg", "int"})) v = 0;
  return v;
}

template <>
std::string Arg<std::string>(const std::vector<base::Json>& params, size_t i) {
  std::string v;
  if (i < params.size() && !base::String::Read(params[i], v, {"arg", "string"})) v.clear();
  return v;
}

}  // namespace halvorn::tray
