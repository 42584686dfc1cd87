// The system's trusted roots, which each platform keeps in its own place.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

struct ssl_ctx_st;

namespace halvorn::p2p::net {

// Adds the system's roots to the context's trust store (SSL_CERT_FILE and SSL_CERT_DIR
// honoured); on Windows also the certificates of the system's root store.
base::Status loadSystemRoots(ssl_ctx_st* ctx);

// The OpenSSL error queue's first entry after `what`, the queue then cleared.
std::string sslError(std::string_view what);

}  // namespace halvorn::p2p::net
