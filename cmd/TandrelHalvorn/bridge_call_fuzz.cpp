// The bridge's message decoder and argument reader on any bytes: a page can post anything, and
// nothing it posts may crash the host or produce a reply script that is not one call.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::tray;
  auto call = DecodeCall(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!call) return 0;
  if (call->ID == 0) std::abort();
  for (size_t i = 0; i <= call->Params.size(); ++i) {
    (void)Arg<bool>(call->Params, i);
    (void)Arg<int64_t>(call->Params, i);
    (void)Arg<std::string>(call->Params, i);
  }
  Handlers echo{
      {call->Method,
       [](const std::vector<halvorn::base::Json>& p) -> halvorn::base::Result<halvorn::base::Json> {
         return p.empty() ? halvorn::base::Json() : p[0];
       }}};
  std::string reply = ReplyScript(call->ID, Invoke(echo, *call));
  // The value is JSON with "<" escaped, so no "</script>" or line separator can end the script.
  if (reply.find('<') != std::string::npos || reply.find('\n') != std::string::npos) std::abort();
  return 0;
}
