#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/base64.h"
#include "hostexec/files.h"
#include "hostexec/hostexec.h"
#include "hostexec/vms/bodies.h"
#include "hostexec/vms/vms.h"
#include "vpath/vpath.h"

namespace halvorn::hostexec {
namespace {

// A JSON number as an integer, cut towards zero and held to the 64-bit range.
std::optional<int64_t> integer(const base::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  double d = std::trunc(it->get<double>());
  if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

std::optional<std::string> string(const base::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

base::Json failure(std::string_view text) {
  return base::Json{{"exit_code", 1}, {"error", std::string(text)}};
}

base::Json success() { return base::Json{{"exit_code", 0}}; }

base::Json fromStatus(const base::Status& st) {
  return st ? success() : failure(st.error().Message());
}

base::Result<std::string> absolute(const std::optional<std::string>& p, std::string_view what) {
  if (!p || !p->starts_with('/')) return base::Failf("{} must be absolute", what);
  return vpath::Default().ToReal(*p);
}

base::Json untar(const FileRequest& req, const std::string& dest) {
  auto archive = absolute(req.archive, "archive");
  if (!archive) return failure(archive.error().Message());
  struct RemoveAtEnd {
    const std::string& path;
    ~RemoveAtEnd() { removeFile(path); }
  } cleanup{*archive};
  if (auto st = makeFolders(dest); !st) return failure(st.error().Message());
  return fromStatus(Untar(*archive, dest));
}

struct ReadResult {
  int64_t size;
  bool eof;
};

base::Result<ReadResult> readRequested(const FileRequest& req, const std::string& real,
                                       std::string& base64) {
  int64_t length = std::clamp<int64_t>(req.length.value_or(kMaxReadLength), 0, kMaxReadLength);
  auto counts = readFile(real, *req.path, req.offset, length, base64);
  if (!counts) return base::Fail(counts.error());
  return ReadResult{counts->size, counts->count >= counts->size - req.offset};
}

}  // namespace

FileRequest parseFileOp(const base::Json& op) {
  FileRequest req;
  if (!op.is_object()) return req;
  req.op = string(op, "op").value_or("");
  req.path = string(op, "path");
  req.offset = integer(op, "offset").value_or(0);
  req.length = integer(op, "length");
  req.data = string(op, "data").value_or("");
  if (auto it = op.find("append"); it != op.end() && it->is_boolean()) req.append = it->get<bool>();
  req.archive = string(op, "archive");
  return req;
}

// A read's reply is written straight around its Base64, which holds nothing to escape, so
// megabytes of data are neither copied into a JSON value nor serialised again.
std::string FileOpText(const base::Json& op, bool* failed) {
  FileRequest req = parseFileOp(op);
  if (req.op == "read" && req.path && req.path->starts_with('/')) {
    if (auto real = vpath::Default().ToReal(*req.path)) {
      std::string text = R"({"exit_code":0,"data":")";
      if (auto read = readRequested(req, *real, text)) {
        text += fmt::format(R"(","size":{},"eof":{}}})", read->size, read->eof);
        *failed = false;
        return text;
      }
    }
  }
  base::Json reply = FileOp(op);
  *failed = reply.contains("error");
  return base::WriteJSON(reply);
}

base::Json FileOp(const base::Json& op) {
  FileRequest req = parseFileOp(op);
  auto real = absolute(req.path, "path");
  if (!real) return failure(real.error().Message());
  if (req.op == "list") {
    auto entries = listFolder(*real);
    if (!entries) return failure(entries.error().Message());
    return base::Json{{"exit_code", 0}, {"entries", std::move(*entries)}};
  }
  if (req.op == "read") {
    std::string data;
    auto read = readRequested(req, *real, data);
    if (!read) return failure(read.error().Message());
    base::Json reply{{"exit_code", 0}, {"data", ""}, {"size", read->size}, {"eof", read->eof}};
    reply["data"].get_ref<std::string&>() = std::move(data);  // moved in last: megabytes
    return reply;
  }
  if (req.op == "write") {
    auto bytes = base::Base64Decode(req.data);
    if (!bytes) return failure("data isn't valid base64");
    return fromStatus(writeFile(*real, *bytes, req.append));
  }
  if (req.op == "mkdir") return fromStatus(makeFolders(*real));
  if (req.op == "remove") return fromStatus(removeEntry(*real));
  if (req.op == "untar") return untar(req, *real);
  return failure("unknown file op " + req.op);
}

}  // namespace halvorn::hostexec
