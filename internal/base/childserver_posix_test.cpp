#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "base/childserver_test.h"
#include "base/eventually_test.h"

extern char** environ;

namespace halvorn::base {

struct ChildServer::Native {
  int stdinFd = -1;
};

ChildServer::ChildServer(const std::vector<std::string>& argv, const std::string& what)
    : native_(std::make_unique<Native>()) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = argv;
  std::vector<char*> words;
  for (auto& a : args) words.push_back(a.data());
  words.push_back(nullptr);
  int rc = posix_spawn(&pid_, words[0], &actions, nullptr, words.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("cannot start " + what);
  }
  native_->stdinFd = in[1];
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line_ += c;
  ::close(out[0]);
}

ChildServer::~ChildServer() {
  ::close(native_->stdinFd);
  int status = 0;
  bool ended = Eventually([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, kStopWait,
                          std::chrono::milliseconds(20));
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace halvorn::base
