// GET over HTTPS only, redirects included, with the body streamed to a sink.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace halvorn::updater {

class BodySink {
 public:
  virtual ~BodySink() = default;
  // Called once, before any body byte, with the final status and the announced length (-1
  // when none was announced).
  virtual base::Status Begin(long status, long long length) = 0;
  // Called with each piece of the body in order.
  virtual base::Status Write(std::string_view data) = 0;
};

// A sink returns this from Write to end the transfer early without an error.
extern const base::Error ErrEnoughRead;

// Fetches `url`; a sink's error ends the transfer and is the result. Transport failures read
// `Get "<url>": <reason>`; when `ctx` ends first, the reason is its error.
base::Status HttpsGet(const base::Context& ctx, const std::string& url, const std::string& caFile,
                      BodySink& sink);

}  // namespace halvorn::updater
