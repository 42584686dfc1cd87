// `ctl <verb> [json]`: one control request, its reply printed for people and scripts.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "roles.h"

namespace halvorn {

struct CtlVerb {
  std::string_view verb, method, path;
};
std::span<const CtlVerb> CtlVerbs();

// The request a ctl command line asks for.
struct CtlCall {
  std::string method;
  std::string path;
  std::optional<std::string> body;  // sent as it is
};

// A command line ctl refuses: the text for standard error and the exit code.
struct CtlRefusal {
  std::string message;
  int code;
};

// Turns the arguments after "ctl" into a request.
std::expected<CtlCall, CtlRefusal> ParseCtl(Args rest);

int ctl(Args rest);

}  // namespace halvorn
