#include <windows.h>
// The system headers below use the types windows.h declares.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <wincrypt.h>

#include "p2p/net/roots.h"

namespace halvorn::p2p::net {

base::Status loadSystemRoots(ssl_ctx_st* ctx) {
  // OpenSSL's own default places first, so SSL_CERT_FILE and SSL_CERT_DIR still count.
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    return base::Fail(base::Error(sslError("tls: system roots")));
  }
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr)
    return base::Fail(base::Error("tls: system roots: cannot open the root store"));
  X509_STORE* trusted = SSL_CTX_get_cert_store(ctx);
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store, c)) {
    const unsigned char* der = c->pbCertEncoded;
    X509* cert = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded));
    if (cert == nullptr) continue;
    // A root already added (the same certificate twice in the store) is no failure.
    X509_STORE_add_cert(trusted, cert);
    X509_free(cert);
  }
  ERR_clear_error();
  CertCloseStore(store, 0);
  return {};
}

}  // namespace halvorn::p2p::net
