// The page side of the script bridge: the script every document of a host gets, the call
// messages it posts and the reply scripts that settle its promises. Platform-neutral.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace halvorn::tray {

// One native function of the bridge: the call's arguments as raw JSON values in, any value out.
using BridgeFn = std::function<base::Result<base::Json>(const std::vector<base::Json>& params)>;
using Handlers = std::map<std::string, BridgeFn, std::less<>>;

// A call message: {"id", "method", "params"}, posted by the page as JSON text.
struct Call {
  int64_t ID = 0;
  std::string Method;
  std::vector<base::Json> Params;
};

// The call in `text`; none (the message is dropped without reply) when it is not JSON, not a
// call, or its id is 0.
std::optional<Call> DecodeCall(std::string_view text);

// The handler's result for `call`; a name missing from `handlers` fails with "no such call: "
// and the name.
base::Result<base::Json> Invoke(const Handlers& handlers, const Call& call);

// The script that settles call `id`: window.__tandrelResolve(id, true, the value as JSON) or
// (id, false, the error's text). A value that cannot be encoded (a number that is not finite,
// anywhere in it) resolves as null.
std::string ReplyScript(int64_t id, const base::Result<base::Json>& result);
// The same settlement as a reply message's value: the JSON array [true, value] or
// [false, the error's text], which the bridge script settles its call with.
std::string ReplyValue(const base::Result<base::Json>& result);

// The script installed in every document: __tandrelResolve and one promise-returning function
// per handler name (in byte order), each posting its call through `poster`, a script expression
// naming the object whose postMessage reaches the host. With `replier`, an object whose
// postMessage returns a promise of the host's ReplyValue, the functions post through it instead
// and settle from its reply, so a reply needs no script of its own; messages posted to `poster`
// are still answered with ReplyScript.
std::string BridgeScript(const Handlers& handlers, std::string_view poster,
                         std::string_view replier = {});

// The page script run after each show of the flyout: calls the page's hook when it defines one.
inline constexpr std::string_view kShownScript =
    "if (typeof window.halvornShown === 'function') window.halvornShown();";

// The i-th argument read as T (bool, int64_t or std::string); the zero value when it is absent
// or does not decode as T.
template <typename T>
T Arg(const std::vector<base::Json>& params, size_t i);

}  // namespace halvorn::tray
