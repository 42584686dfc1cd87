// A log that prints each line the first time it is seen, so a repeating failure fills no log.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace halvorn::sessions {

class OnceLog {
 public:
  void Print(const std::string& line);

 private:
  std::mutex mu_;  // guards logged_
  std::set<std::string> logged_;
};

}  // namespace halvorn::sessions
