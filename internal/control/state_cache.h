// The state document's bytes kept for what they were built from, so that requests between two
// changes send them instead of building and encoding the document again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace halvorn::control {

// What the document is built from, apart from the uptime, which moves every second and is put
// into the kept bytes at each request.
struct StateInputs {
  uint64_t Picture = 0;  // the engine's picture generation
  uint64_t Grid = 0;     // the grid layout's generation
  std::string Name;      // the machine name
  bool Shell = false;    // Git Bash found
  uint64_t MemoryGB = 0;
  friend bool operator==(const StateInputs&, const StateInputs&) = default;
};

class StateCache {
 public:
  // `build` gives the encoded document with an uptime of 0 and the inputs it was made from.
  using Build = std::function<std::pair<std::string, StateInputs>()>;

  // The document for `inputs` with `uptime` put in: the kept one when its inputs are these,
  // else a new one from `build`, then kept. Requests share the kept bytes; the lock covers only
  // taking and replacing them, never a build.
  std::string Get(const StateInputs& inputs, int64_t uptime, const Build& build);

 private:
  struct Kept {
    StateInputs inputs;
    std::string head;  // up to the uptime's value
    std::string tail;  // after it
  };
  std::mutex mu_;  // guards kept_
  std::shared_ptr<const Kept> kept_;
};

}  // namespace halvorn::control
