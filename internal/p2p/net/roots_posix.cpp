#include <openssl/ssl.h>

#include "p2p/net/roots.h"

namespace halvorn::p2p::net {

base::Status loadSystemRoots(ssl_ctx_st* ctx) {
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    return base::Fail(base::Error(sslError("tls: system roots")));
  }
  return {};
}

}  // namespace halvorn::p2p::net
