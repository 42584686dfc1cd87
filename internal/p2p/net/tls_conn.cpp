#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>

#include "p2p/net/fdref.h"
#include "p2p/net/net.h"

namespace halvorn::p2p::net {

struct TLSConn::State {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  ~State() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

// The text of the queued OpenSSL error (cleared), or `fallback`.
std::string sslText(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// What one call on the SSL object came to, read on the calling thread under the mutex.
struct Outcome {
  int rc = 0;
  int error = SSL_ERROR_NONE;
  int sysErrno = 0;
  std::string text;
};

Outcome outcome(SSL* ssl, int rc) {
  Outcome o{.rc = rc, .error = SSL_ERROR_NONE, .sysErrno = errno, .text = {}};
  if (rc <= 0) {
    o.error = SSL_get_error(ssl, rc);
    if (o.error == SSL_ERROR_SSL || o.error == SSL_ERROR_SYSCALL) o.text = sslText("");
  }
  return o;
}

base::Error failure(std::string_view what, const Outcome& o) {
  if (o.error == SSL_ERROR_SYSCALL && o.text.empty()) {
    if (o.sysErrno != 0) return base::ErrnoError(what, o.sysErrno);
    return base::Error(std::string(what) + ": unexpected EOF");
  }
  return base::Error(std::string(what) + ": " + (o.text.empty() ? "TLS failure" : o.text));
}

// Waits for what the SSL object needs before the call can be retried; any other outcome is the
// failure of `what`.
base::Status awaitWant(SocketConn& raw, const Outcome& o, std::string_view what) {
  if (o.error == SSL_ERROR_WANT_WRITE) return raw.WaitWritable();
  if (o.error == SSL_ERROR_WANT_READ) return raw.WaitReadable();
  return base::Fail(failure(what, o));
}

}  // namespace

TLSConn::TLSConn(std::shared_ptr<SocketConn> raw, std::unique_ptr<State> state)
    : raw_(std::move(raw)), state_(std::move(state)) {}

TLSConn::~TLSConn() = default;

base::Result<std::shared_ptr<TLSConn>> ClientTLS(const base::Context& ctx,
                                                 std::shared_ptr<SocketConn> raw,
                                                 std::string_view host,
                                                 const TLSClientOptions& options) {
  auto fail = [&](base::Error e) {
    raw->Close();
    return base::Fail(std::move(e));
  };
  auto state = std::make_unique<TLSConn::State>();
  state->ctx = SSL_CTX_new(TLS_client_method());
  if (!state->ctx) return fail(base::Error("tls: " + sslText("no context")));
  if (auto s = ConfigureClientTLS(state->ctx, options); !s) return fail(s.error());
  // Partial writes let a writer with a deadline count what went out; a retry resumes the
  // record in flight with the same bytes at another address.
  SSL_CTX_set_mode(state->ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A peer that ends the stream without close_notify is read as an ordinary end of stream.
  SSL_CTX_set_options(state->ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  state->ssl = SSL_new(state->ctx);
  if (!state->ssl) return fail(base::Error("tls: " + sslText("no connection")));
  if (auto s = ConfigureClientTLSConn(state->ssl, host); !s) return fail(s.error());
  {
    FdUse use(raw->Ref());
    if (!use.ok()) return fail(base::ErrClosed);
    SSL_set_fd(state->ssl, use.fd());
    while (true) {
      ERR_clear_error();
      auto o = outcome(state->ssl, SSL_connect(state->ssl));
      if (o.rc == 1) break;
      if (o.error == SSL_ERROR_WANT_READ || o.error == SSL_ERROR_WANT_WRITE) {
        auto w = raw->WaitUntil(o.error == SSL_ERROR_WANT_WRITE, ctx.Deadline(), ctx);
        if (!w) return fail(w.error().Wrap("tls: handshake"));
        continue;
      }
      long verify = SSL_get_verify_result(state->ssl);
      if (verify != X509_V_OK) {
        return fail(base::Errorf("tls: handshake: certificate verify failed: {}",
                                 X509_verify_cert_error_string(verify)));
      }
      return fail(failure("tls: handshake", o));
    }
  }
  return std::shared_ptr<TLSConn>(new TLSConn(std::move(raw), std::move(state)));
}

base::Result<std::shared_ptr<TLSConn>> DialTLS(const base::Context& ctx, std::string_view host,
                                               int port, const TLSClientOptions& options) {
  auto raw = DialTCP(ctx, host, port);
  if (!raw) return base::Fail(raw.error());
  return ClientTLS(ctx, std::move(*raw), host, options);
}

base::Result<size_t> TLSConn::Read(std::span<char> buf) {
  FdUse use(raw_->Ref());
  if (!use.ok()) return base::Fail(base::ErrClosed);
  if (raw_->Ref().Expired(false)) return base::Fail(base::ErrTimeout);
  while (true) {
    Outcome o;
    size_t n = 0;
    {
      std::lock_guard lock(mu_);
      ERR_clear_error();
      o = outcome(state_->ssl, SSL_read_ex(state_->ssl, buf.data(), buf.size(), &n));
    }
    if (raw_->Ref().Closed()) return base::Fail(base::ErrClosed);
    if (o.rc == 1) return n;
    if (o.error == SSL_ERROR_ZERO_RETURN) return 0;
    if (auto w = awaitWant(*raw_, o, "tls: read"); !w) return base::Fail(w.error());
  }
}

WriteResult TLSConn::Write(std::string_view data) {
  WriteResult r;
  FdUse use(raw_->Ref());
  if (!use.ok()) {
    r.status = base::Fail(base::ErrClosed);
    return r;
  }
  if (raw_->Ref().Expired(true)) {
    r.status = base::Fail(base::ErrTimeout);
    return r;
  }
  while (r.n < data.size()) {
    Outcome o;
    size_t n = 0;
    {
      std::lock_guard lock(mu_);
      if (sentCloseNotify_) {
        r.status = base::Fail(base::Error("tls: write after close_notify"));
        return r;
      }
      ERR_clear_error();
      o = outcome(state_->ssl, SSL_write_ex(state_->ssl, data.data() + r.n, data.size() - r.n, &n));
    }
    if (raw_->Ref().Closed()) {
      r.status = base::Fail(base::ErrClosed);
      return r;
    }
    if (o.rc == 1) {
      r.n += n;
      continue;
    }
    if (auto w = awaitWant(*raw_, o, "tls: write"); !w) {
      r.status = base::Fail(w.error());
      return r;
    }
  }
  return r;
}

base::Status TLSConn::CloseWrite() {
  FdUse use(raw_->Ref());
  if (!use.ok()) return base::Fail(base::ErrClosed);
  while (true) {
    Outcome o;
    {
      std::lock_guard lock(mu_);
      if (sentCloseNotify_) return {};
      ERR_clear_error();
      o = outcome(state_->ssl, SSL_shutdown(state_->ssl));
      // 0: close_notify sent, the peer's not yet seen; 1: both done.
      if (o.rc >= 0) {
        sentCloseNotify_ = true;
        return {};
      }
    }
    if (auto w = awaitWant(*raw_, o, "tls: close_notify"); !w) return base::Fail(w.error());
  }
}

void TLSConn::Close() { raw_->Close(); }

}  // namespace halvorn::p2p::net
