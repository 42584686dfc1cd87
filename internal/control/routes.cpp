#include "control/routes.h"

#include "control/api.h"

namespace halvorn::control {
namespace {

std::string segment(Param kind, std::string_view path, std::string_view prefix,
                    std::string_view suffix) {
  switch (kind) {
    case Param::Segment:
      return idSegment(path, prefix, suffix);
    case Param::Session:
      return sessions::ParseUUID(idSegment(path, prefix, suffix));
    case Param::Rest:
      return std::string(path.substr(prefix.size()));
    case Param::None:
    case Param::Any:
      break;
  }
  return "";
}

}  // namespace

PathArgs Pattern::Take(std::string_view path) const {
  PathArgs args;
  if (Second == Param::None) {
    std::string& into = First == Param::Rest ? args.Rest : args.ID;
    into = segment(First, path, Prefix, Suffix);
    return args;
  }
  std::string_view rest = path.substr(Prefix.size());
  const size_t slash = rest.find('/');
  args.ID = segment(First, rest.substr(0, slash), "", "");
  args.Rest = std::string(rest.substr(slash + 1));
  return args;
}

}  // namespace halvorn::control
