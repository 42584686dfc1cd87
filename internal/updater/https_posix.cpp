#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/env.h"
#include "base/quote.h"
#include "updater/https.h"

namespace halvorn::updater {

const base::Error ErrEnoughRead = base::Error::Sentinel("enough read");

namespace {

using base::Error;

// What the callbacks share with the caller of curl_easy_perform.
struct Transfer {
  const base::Context& ctx;
  BodySink& sink;
  CURL* curl;
  bool begun = false;
  std::optional<Error> sinkError;

  base::Status begin() {
    begun = true;
    long status = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return sink.Begin(status, length);
  }
};

size_t onBody(char* data, size_t, size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  base::Status st;
  if (!t->begun) st = t->begin();
  if (st) st = t->sink.Write(std::string_view(data, size));
  if (st) return size;
  t->sinkError = st.error();
  return CURL_WRITEFUNC_ERROR;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx.Done() ? 1 : 0;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

base::Status HttpsGet(const base::Context& ctx, const std::string& url, const std::string& caFile,
                      BodySink& sink) {
  auto transportError = [&](const Error& reason) {
    return base::Fail(reason.Wrap(fmt::format("Get {}", base::Quote(url))));
  };
  if (auto err = ctx.Err()) return transportError(*err);

  initOnce();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return transportError(Error("cannot start an HTTP client"));
  Transfer t{ctx, sink, curl.get(), false, std::nullopt};
  char reason[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Only HTTPS, also after a redirect: an installer must never arrive over plain HTTP.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, reason);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // The caller's file replaces the system's roots. Without one, $SSL_CERT_FILE and
  // $SSL_CERT_DIR take the place of the default file and folder, as OpenSSL's defaults do for
  // the peer connections (libcurl itself reads neither).
  std::string certFile = base::Getenv("SSL_CERT_FILE"), certDir = base::Getenv("SSL_CERT_DIR");
  if (!caFile.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
  } else {
    if (!certFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, certFile.c_str());
    if (!certDir.empty()) curl_easy_setopt(c, CURLOPT_CAPATH, certDir.c_str());
  }
  if (ctx.Deadline()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.Remaining()).count();
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(ms, 1)));
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return t.begun ? base::Status{} : t.begin();
  if (rc == CURLE_WRITE_ERROR && t.sinkError) {
    if (t.sinkError->Is(ErrEnoughRead)) return {};
    return base::Fail(*t.sinkError);
  }
  if (auto err = ctx.Err()) return transportError(*err);
  // curl's own clock can run out a moment before the context's does: the timeout is the
  // caller's deadline either way.
  if (rc == CURLE_OPERATION_TIMEDOUT && ctx.Deadline()) {
    return transportError(base::ErrDeadlineExceeded);
  }
  return transportError(Error(reason[0] ? reason : curl_easy_strerror(rc)));
}

}  // namespace halvorn::updater
