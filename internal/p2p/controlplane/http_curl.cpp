#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "p2p/controlplane/http.h"
#include "p2p/net/tls.h"

namespace halvorn::p2p::controlplane {
namespace {

struct Transfer {
  const base::Context& ctx;
  const HttpRequest& req;
  const HttpOptions& options;
  HttpResponse resp;
  std::optional<base::Error> tlsError;
};

size_t onBody(char* data, size_t, size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t room = t->req.MaxReplyBytes - t->resp.Body.size();
  if (size > room) {
    t->resp.Body.append(data, room);
    t->resp.Cut = true;
    return CURL_WRITEFUNC_ERROR;  // stops the transfer; what was kept is the reply
  }
  t->resp.Body.append(data, size);
  return size;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx.Done() ? 1 : 0;
}

CURLcode onSSLContext(CURL*, void* sslctx, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto st = net::ConfigureClientTLS(static_cast<ssl_ctx_st*>(sslctx),
                                    net::TLSClientOptions{t->options.CAFile});
  if (st) return CURLE_OK;
  t->tlsError = st.error();
  return CURLE_SSL_CERTPROBLEM;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list_); }
  bool Add(const std::string& line) {
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (!next) return false;
    list_ = next;
    return true;
  }
  curl_slist* Get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// Idle handles kept for their open connections and TLS sessions.
constexpr size_t kIdleHandles = 4;

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpOptions options) : options_(std::move(options)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  base::Result<HttpResponse> Do(const base::Context& ctx, const HttpRequest& req) override {
    if (auto err = ctx.Err()) return base::Fail(*err);
    std::unique_ptr<CURL, CurlFree> curl = take();
    if (!curl) return base::Fail(base::Error("cannot start an HTTP client"));
    auto result = perform(curl.get(), ctx, req);
    curl_easy_reset(curl.get());
    give(std::move(curl));
    return result;
  }

 private:
  std::unique_ptr<CURL, CurlFree> take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        return c;
      }
    }
    return std::unique_ptr<CURL, CurlFree>(curl_easy_init());
  }

  void give(std::unique_ptr<CURL, CurlFree> c) {
    std::lock_guard lock(mu_);
    if (idle_.size() < kIdleHandles) idle_.push_back(std::move(c));
  }

  base::Result<HttpResponse> perform(CURL* c, const base::Context& ctx, const HttpRequest& req) {
    Transfer t{ctx, req, options_, {}, std::nullopt};
    char reason[CURL_ERROR_SIZE] = {};

    HeaderList headers;
    bool added = true;
    for (const auto& [name, value] : req.Headers) added = added && headers.Add(name + ": " + value);
    // An empty Expect keeps curl from waiting for "100 Continue" before a body.
    if (req.Body) added = added && headers.Add("Expect:");
    if (!added) return base::Fail(base::Error("out of memory for request headers"));

    curl_easy_setopt(c, CURLOPT_URL, req.URL.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // The shared settings load the roots; curl's own copy of the bundle would be a second load.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, reason);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.Get());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
    if (req.Body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.Body->data());
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<base::Clock::duration>(options_.Timeout, ctx.Remaining()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<long long>(limit.count(), 1)));

    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.resp.Cut)) {
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.resp.Status);
      return std::move(t.resp);
    }
    if (auto err = ctx.Err()) return base::Fail(*err);
    if (t.tlsError) return base::Fail(*t.tlsError);
    return base::Fail(base::Error(reason[0] ? reason : curl_easy_strerror(rc)));
  }

  const HttpOptions options_;
  std::mutex mu_;  // guards idle_
  std::vector<std::unique_ptr<CURL, CurlFree>> idle_;
};

}  // namespace

std::shared_ptr<HttpClient> NewHttpClient(HttpOptions options) {
  return std::make_shared<CurlClient>(std::move(options));
}

}  // namespace halvorn::p2p::controlplane
