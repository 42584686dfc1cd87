#include "p2p/controlplane/standin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace halvorn::p2p::controlplane {
namespace fs = std::filesystem;

namespace {

std::string readLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace

StandIn::StandIn(Options options) : options_(std::move(options)) {
  std::string tmpl = (fs::temp_directory_path() / "halvorn-standin-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = {"/usr/bin/python3", CONTROL_PLANE_STANDIN, "--dir",
                                   dir_.string(),      "--cert-name",         options_.certName};
  if (options_.plain) args.push_back("--plain");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  stdin_ = in[1];
  if (rc != 0) throw std::runtime_error("cannot start the stand-in control plane");
  std::string line = readLine(out[0]);
  ::close(out[0]);
  bool ok = false;
  base::Json hello = base::ParseJSON(line, &ok);
  if (!ok || !hello.contains("port")) throw std::runtime_error("stand-in said: " + line);
  port_ = hello["port"].get<int>();
  caFile_ = hello["ca"].get<std::string>();
  admin_ = Trusting();
}

StandIn::~StandIn() {
  ::close(stdin_);
  // It ends when its standard input closes; a stuck one is killed after a bounded wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string StandIn::Base() const {
  return std::string(options_.plain ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
}

std::shared_ptr<HttpClient> StandIn::Trusting() const {
  return NewHttpClient(HttpOptions{std::chrono::seconds(10), caFile_});
}

base::Json StandIn::Admin(const std::string& method, const std::string& route,
                          std::optional<base::Json> body) const {
  HttpRequest req{method, Base() + route, {}, std::nullopt, kMaxReplyBytes};
  if (body) req.Body = base::WriteJSON(*body);
  auto resp = admin_->Do(base::Context::Background(), req);
  if (!resp || resp->Status != 200) {
    ADD_FAILURE() << "stand-in " << method << " " << route << ": "
                  << (resp ? std::to_string(resp->Status) : resp.error().Message());
    return base::Json();
  }
  return base::ParseJSON(resp->Body);
}

void StandIn::Reply(const std::string& route, base::Json script) const {
  script["route"] = route;
  Admin("POST", "/_standin/reply", std::move(script));
}

}  // namespace halvorn::p2p::controlplane
