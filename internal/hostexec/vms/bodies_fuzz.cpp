// Exec and file request bodies of any shape: read without a crash, and only as the rules allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hostexec/files.h"
#include "hostexec/vms/bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn;
  bool ok = false;
  base::Json body =
      base::ParseJSON(std::string_view(reinterpret_cast<const char*>(data), size), &ok);
  hostexec::ExecRequest exec = hostexec::parseExecBody(body);
  if (exec.timeout < hostexec::Duration::zero()) std::abort();
  if (exec.argv && exec.argv->empty()) std::abort();
  hostexec::FileRequest file =
      hostexec::parseFileOp(body.is_object() && body.contains("op") ? body["op"] : body);
  if (file.path && !body.is_object()) std::abort();
  auto parts = hostexec::entryParts(std::string_view(reinterpret_cast<const char*>(data), size),
                                    size % 2 == 0);
  if (parts) {
    for (const auto& p : *parts)
      if (p.empty() || p == "." || p == ".." ||
          p.find(size % 2 == 0 ? '\\' : '/') != std::string::npos)
        std::abort();
  }
  return 0;
}
