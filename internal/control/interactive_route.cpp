#include "control/interactive_route.h"

namespace halvorn::control {
namespace {

// A taken-over control connection as the bridge's connection.
class BridgedConn : public hostexec::BridgeConn {
 public:
  explicit BridgedConn(BufConn conn) : conn_(std::move(conn)) {}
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

}  // namespace

Response interactiveExec(Request& req, const hostexec::PaneConnector& panes) {
  BridgedConn conn(req.Conn());
  hostexec::ServeInteractive(conn, req.Body, panes);
  return Response{};
}

}  // namespace halvorn::control
