// Tests only: the stand-in control plane (tests/fixtures/p2p/control_plane.py) as a child
// process on 127.0.0.1, with its admin routes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/childserver_test.h"
#include "base/json.h"
#include "base/tempdir_test.h"
#include "p2p/controlplane/controlplane.h"

namespace halvorn::p2p::controlplane {

class StandIn {
 public:
  struct Options {
    bool plain = false;                  // HTTP and ws instead of HTTPS and wss
    std::string certName = "127.0.0.1";  // the certificate's only name
  };
  StandIn() : StandIn(Options{}) {}
  explicit StandIn(Options options);
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // "https://127.0.0.1:PORT" (or http).
  std::string Base() const;
  int Port() const { return port_; }
  // The certificate to trust ("" when plain).
  const std::string& CAFile() const { return caFile_; }
  std::shared_ptr<HttpClient> Trusting() const;

  // One admin request; the reply's JSON (a test failure is recorded when it is not 200).
  base::Json Admin(const std::string& method, const std::string& route,
                   std::optional<base::Json> body = std::nullopt) const;
  base::Json Requests() const { return Admin("GET", "/_standin/requests"); }
  base::Json Channel() const { return Admin("GET", "/_standin/channel"); }
  void Reply(const std::string& route, base::Json script) const;
  void Push(base::Json what) const { Admin("POST", "/_standin/push", std::move(what)); }

 private:
  Options options_;
  base::TempDir dir_{"halvorn-standin"};
  base::ChildServer child_;
  std::string caFile_;
  int port_ = 0;
  std::shared_ptr<HttpClient> admin_;
};

}  // namespace halvorn::p2p::controlplane
