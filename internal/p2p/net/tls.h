// The client TLS settings every connection to the control plane and the relays shares.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

struct ssl_ctx_st;
struct ssl_st;

namespace halvorn::p2p::net {

struct TLSClientOptions {
  // One more trusted root (a PEM file); verification itself is never switched off.
  std::string extraCAFile;
};

// TLS 1.2 at least and peer verification against the system roots (SSL_CERT_FILE and
// SSL_CERT_DIR honoured) plus `options.extraCAFile`. libcurl applies it from
// CURLOPT_SSL_CTX_FUNCTION, Beast through ssl::context::native_handle().
base::Status ConfigureClientTLS(ssl_ctx_st* ctx, const TLSClientOptions& options);

// Per connection: SNI (names only, never an address literal) and verification of `host`
// against the certificate, as a DNS name or an IP address.
base::Status ConfigureClientTLSConn(ssl_st* ssl, std::string_view host);

}  // namespace halvorn::p2p::net
