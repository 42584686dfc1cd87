// The /vms request bodies as the handlers read them, open to their tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "hostexec/runner.h"

namespace halvorn::hostexec {

// An exec request body as Run reads it.
struct ExecRequest {
  Duration timeout = kDefaultTimeout;
  std::optional<std::vector<std::string>> argv;  // present, not empty, strings only
  std::optional<std::string> command;            // a string, possibly empty
};
ExecRequest parseExecBody(const base::Json& body);

// The "op" object as FileOp reads it: a key counts only with the expected type.
struct FileRequest {
  std::string op;
  std::optional<std::string> path;
  int64_t offset = 0;
  std::optional<int64_t> length;
  std::string data;  // base64, not yet decoded
  bool append = false;
  std::optional<std::string> archive;
};
FileRequest parseFileOp(const base::Json& op);

}  // namespace halvorn::hostexec
