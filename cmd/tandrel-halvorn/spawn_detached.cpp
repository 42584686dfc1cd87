#include "spawn_detached.h"

#include "base/detached.h"

namespace halvorn {

base::Status spawnDetached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return base::StartDetached(argv);
}

}  // namespace halvorn
