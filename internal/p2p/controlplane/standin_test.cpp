#include "p2p/controlplane/standin_test.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace halvorn::p2p::controlplane {
namespace {

std::vector<std::string> standInArgv(const std::string& dir, const StandIn::Options& options) {
  std::vector<std::string> args = {"/usr/bin/python3", CONTROL_PLANE_STANDIN, "--dir", dir,
                                   "--cert-name",      options.certName};
  if (options.plain) args.push_back("--plain");
  return args;
}

}  // namespace

StandIn::StandIn(Options options)
    : options_(std::move(options)),
      child_(standInArgv(dir_.Path(), options_), "the stand-in control plane") {
  bool ok = false;
  base::Json hello = base::ParseJSON(child_.FirstLine(), &ok);
  if (!ok || !hello.contains("port"))
    throw std::runtime_error("stand-in said: " + child_.FirstLine());
  port_ = hello["port"].get<int>();
  caFile_ = hello["ca"].get<std::string>();
  admin_ = Trusting();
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
