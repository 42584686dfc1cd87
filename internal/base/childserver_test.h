// A helper server for tests, run as a child program: it says on its first line of output where
// it listens, and ends when its standard input closes, so it goes with the test program however
// that ends.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace halvorn::base {

class ChildServer {
 public:
  // How long a child has to end once its input closed; one still running then is killed.
  static constexpr std::chrono::milliseconds kStopWait{5000};

  // Starts `argv` (argv[0] the program file) and reads its first line; throws, naming `what`,
  // when it cannot start.
  ChildServer(const std::vector<std::string>& argv, const std::string& what);
  // Closes its input and waits for it to end, killing it after kStopWait.
  ~ChildServer();
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  // Its first line of output without the line end; "" when it closed its output first.
  const std::string& FirstLine() const { return line_; }
  int Pid() const { return pid_; }

 private:
  struct Native;  // the platform's hold on the running child
  std::unique_ptr<Native> native_;
  int pid_ = -1;
  std::string line_;
};

}  // namespace halvorn::base
