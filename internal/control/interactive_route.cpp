#include "control/interactive_route.h"

namespace halvorn::control {
namespace {

// A taken-over control connection as the bridge's connection.
class bridgedConn : public hostexec::BridgeConn {
 public:
  explicit bridgedConn(BufConn conn) : conn_(std::move(conn)) {}
  base::Result<size_t> Read(std::span<char> buf) override { return conn_.Read(buf); }
  base::Status Write(std::string_view data) override { return conn_.Write(data); }
  bool CloseWrite() override {
    conn_.CloseWrite();
    return true;
  }
  void Shutdown() override { conn_.Shutdown(); }
  void Close() override { conn_.Close(); }

 private:
  BufConn conn_;
};

bool interactive(const base::Json& body) {
  auto it = body.find("interactive");
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<Response> interactiveExecRoute(Request& req, const hostexec::PaneConnector& panes) {
  if (req.Method != "POST" || !req.Path.starts_with("/vms/") || !req.Path.ends_with("/exec") ||
      !interactive(req.Body)) {
    return std::nullopt;
  }
  bridgedConn conn(req.Conn());
  hostexec::ServeInteractive(conn, req.Body, panes);
  return Response{};
}

}  // namespace halvorn::control
