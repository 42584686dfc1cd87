#include "p2p/devicechannel/wsconn.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "p2p/controlplane/url.h"

namespace halvorn::p2p::devicechannel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Tcp = asio::ip::tcp;

using PlainStream = websocket::stream<beast::tcp_stream>;
using TLSStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

std::error_code toStd(const boost::system::error_code& ec) { return ec; }

template <typename Stream>
class Conn final : public WsConn, public std::enable_shared_from_this<Conn<Stream>> {
 public:
  Conn(asio::io_context& io, asio::ssl::context& tls, WsTarget target, std::string bearer)
      : target_(std::move(target)), bearer_(std::move(bearer)), resolver_(io), ws_(make(io, tls)) {}

  void Open(std::chrono::milliseconds limit,
            std::function<void(std::error_code, int)> done) override {
    done_ = std::move(done);
    // One deadline for the whole handshake; tcp_stream applies it to every step below.
    beast::get_lowest_layer(ws_).expires_after(limit);
    auto self = this->shared_from_this();
    resolver_.async_resolve(target_.host, target_.port,
                            [self](boost::system::error_code ec, Tcp::resolver::results_type r) {
                              if (ec) return self->finish(ec);
                              self->connect(r);
                            });
  }

  void Read(std::function<void(std::error_code, std::string)> done) override {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self, done = std::move(done)](boost::system::error_code ec, size_t) {
      if (ec) return done(toStd(ec), std::string());
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      done({}, std::move(text));
    });
  }

  void Write(std::shared_ptr<const std::string> text,
             std::function<void(std::error_code)> done) override {
    ws_.text(true);
    auto self = this->shared_from_this();
    ws_.async_write(asio::buffer(*text),
                    [self, text, done = std::move(done)](boost::system::error_code ec, size_t) {
                      done(toStd(ec));
                    });
  }

  void Ping(std::string payload, std::function<void(std::error_code)> done) override {
    auto self = this->shared_from_this();
    ws_.async_ping(
        websocket::ping_data(payload.c_str()),
        [self, done = std::move(done)](boost::system::error_code ec) { done(toStd(ec)); });
  }

  void OnPong(std::function<void(std::string)> pong) override {
    ws_.control_callback(
        [pong = std::move(pong)](websocket::frame_type kind, beast::string_view payload) {
          if (kind == websocket::frame_type::pong) pong(std::string(payload));
        });
  }

  void Close(std::function<void(std::error_code)> done) override {
    auto self = this->shared_from_this();
    ws_.async_close(
        websocket::close_code::going_away,
        [self, done = std::move(done)](boost::system::error_code ec) { done(toStd(ec)); });
  }

  void Abort() override {
    resolver_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(Tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  static Stream make(asio::io_context& io, asio::ssl::context& tls) {
    if constexpr (std::is_same_v<Stream, TLSStream>) {
      return Stream(io, tls);
    } else {
      (void)tls;
      return Stream(io);
    }
  }

  void connect(const Tcp::resolver::results_type& results) {
    auto self = this->shared_from_this();
    beast::get_lowest_layer(ws_).async_connect(
        results, [self](boost::system::error_code ec, const Tcp::endpoint&) {
          if (ec) return self->finish(ec);
          if constexpr (std::is_same_v<Stream, TLSStream>) {
            self->tlsHandshake();
          } else {
            self->upgrade();
          }
        });
  }

  void tlsHandshake() {
    if constexpr (std::is_same_v<Stream, TLSStream>) {
      if (auto st = net::ConfigureClientTLSConn(ws_.next_layer().native_handle(), target_.host);
          !st) {
        return finish(asio::error::make_error_code(asio::error::invalid_argument));
      }
      auto self = this->shared_from_this();
      ws_.next_layer().async_handshake(asio::ssl::stream_base::client,
                                       [self](boost::system::error_code ec) {
                                         if (ec) return self->finish(ec);
                                         self->upgrade();
                                       });
    }
  }

  void upgrade() {
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.set_option(
        websocket::stream_base::decorator([bearer = bearer_](websocket::request_type& req) {
          req.set(beast::http::field::authorization, "Bearer " + bearer);
          req.set(beast::http::field::user_agent, "tandrel-halvorn/" HALVORN_VERSION);
        }));
    ws_.read_message_max(kMaxMessageBytes);
    auto self = this->shared_from_this();
    ws_.async_handshake(response_, target_.hostHeader, target_.target,
                        [self](boost::system::error_code ec) { self->finish(ec); });
  }

  void finish(boost::system::error_code ec) {
    int status = 0;
    if (ec == websocket::error::upgrade_declined) status = static_cast<int>(response_.result_int());
    if (!ec) beast::get_lowest_layer(ws_).expires_never();
    auto done = std::move(done_);
    done(toStd(ec), status);
  }

  WsTarget target_;
  std::string bearer_;
  Tcp::resolver resolver_;
  Stream ws_;
  beast::flat_buffer buffer_;
  websocket::response_type response_;
  std::function<void(std::error_code, int)> done_;
};

}  // namespace

base::Result<WsTarget> ParseTarget(const std::string& url) {
  auto u = controlplane::ParseURL(url);
  if (!u || (u->Scheme != "ws" && u->Scheme != "wss") || u->Host.empty()) {
    return base::Failf("bad device channel URL {}", url);
  }
  WsTarget t;
  t.tls = u->Scheme == "wss";
  t.host = u->Hostname();
  t.port = u->Port().empty() ? (t.tls ? "443" : "80") : u->Port();
  t.hostHeader = u->Host;
  t.target = u->EscapedPath();
  if (t.target.empty()) t.target = "/";
  if (!u->RawQuery.empty()) t.target += "?" + u->RawQuery;
  return t;
}

std::shared_ptr<WsConn> NewWsConn(asio::io_context& io, asio::ssl::context& tls, WsTarget target,
                                  std::string bearer) {
  if (target.tls)
    return std::make_shared<Conn<TLSStream>>(io, tls, std::move(target), std::move(bearer));
  return std::make_shared<Conn<PlainStream>>(io, tls, std::move(target), std::move(bearer));
}

}  // namespace halvorn::p2p::devicechannel
