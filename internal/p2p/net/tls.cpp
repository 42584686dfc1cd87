#include "p2p/net/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <string>

#include "p2p/net/roots.h"

namespace halvorn::p2p::net {

std::string sslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

namespace {

bool isAddressLiteral(const std::string& host) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
  ASN1_OCTET_STRING_free(ip);
  return ip != nullptr;
}

}  // namespace

base::Status ConfigureClientTLS(ssl_ctx_st* ctx, const TLSClientOptions& options) {
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    return base::Fail(base::Error(sslError("tls: minimum version")));
  }
  if (auto st = loadSystemRoots(ctx); !st) return st;
  if (!options.extraCAFile.empty() &&
      SSL_CTX_load_verify_locations(ctx, options.extraCAFile.c_str(), nullptr) != 1) {
    return base::Fail(base::Error(sslError("tls: load " + options.extraCAFile)));
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return {};
}

base::Status ConfigureClientTLSConn(ssl_st* ssl, std::string_view host) {
  std::string name(host);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (name.empty()) return base::Fail(base::Error("tls: no host name to verify"));
  if (isAddressLiteral(name)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) != 1) {
      return base::Fail(base::Error(sslError("tls: verify address " + name)));
    }
  } else {
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
      return base::Fail(base::Error(sslError("tls: server name " + name)));
    }
    if (SSL_set1_host(ssl, name.c_str()) != 1) {
      return base::Fail(base::Error(sslError("tls: verify name " + name)));
    }
  }
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  return {};
}

}  // namespace halvorn::p2p::net
