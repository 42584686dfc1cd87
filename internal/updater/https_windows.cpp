#include <windows.h>
// The system headers below use the types windows.h declares.
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "base/env.h"
#include "base/quote.h"
#include "base/win32.h"
#include "updater/https.h"

// WinHTTP with redirects followed here rather than by the library, so every hop is checked the
// same way: HTTPS only (a redirect to plain HTTP is refused), and with an extra trusted root
// file, each server's chain must end in one of its roots.

namespace halvorn::updater {

const base::Error ErrEnoughRead = base::Error::Sentinel("enough read");

namespace {

using base::Error;

constexpr int kMaxRedirects = 10;
constexpr DWORD kReadChunk = 64 * 1024;

struct InternetFree {
  void operator()(void* h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetFree>;

Error winHttpError(std::string_view what) {
  DWORD code = GetLastError();
  // WinHTTP's own codes have their texts in its module, not the system's table.
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0) return base::WinError(what, code);
  while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r')) --n;
  std::string message = base::Narrow(std::wstring_view(text, n));
  LocalFree(text);
  return Error(fmt::format("{}: {}", what, message), static_cast<int>(code));
}

// The trusted roots of an extra PEM file, as a certificate store.
class Roots {
 public:
  ~Roots() {
    if (store_ != nullptr) CertCloseStore(store_, 0);
  }
  base::Status Load(const std::string& pemFile) {
    std::ifstream in(std::filesystem::path(std::u8string(pemFile.begin(), pemFile.end())),
                     std::ios::binary);
    if (!in) return base::Failf("read {}: cannot open", pemFile);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string pem = ss.str();
    store_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (store_ == nullptr) return base::Fail(base::LastError("roots"));
    static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    int added = 0;
    for (size_t at = 0; (at = pem.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos;) {
      size_t end = pem.find(kEnd, at);
      if (end == std::string::npos) break;
      end += kEnd.size();
      DWORD size = 0;
      const char* block = pem.data() + at;
      DWORD len = static_cast<DWORD>(end - at);
      if (CryptStringToBinaryA(block, len, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                               nullptr)) {
        std::vector<BYTE> der(size);
        if (CryptStringToBinaryA(block, len, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                                 nullptr) &&
            CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_ALWAYS, nullptr)) {
          ++added;
        }
      }
      at = end;
    }
    if (added == 0) return base::Failf("read {}: no certificate", pemFile);
    return {};
  }

  // Whether the server's chain ends in one of these roots (or, with `withSystem`, one of the
  // system's) and names `host`.
  base::Status Verify(HINTERNET request, const std::wstring& host, bool withSystem) const {
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof cert;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size)) {
      return base::Fail(winHttpError("server certificate"));
    }
    std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> owned(
        cert, &CertFreeCertificateContext);
    if (withSystem && checkChain(nullptr, cert, host)) return {};
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = store_;
    HCERTCHAINENGINE engine = nullptr;
    if (!CertCreateCertificateChainEngine(&config, &engine)) {
      return base::Fail(base::LastError("certificate chain"));
    }
    base::Status result = checkChain(engine, cert, host);
    CertFreeCertificateChainEngine(engine);
    return result;
  }

  // The chain of `cert` built by `engine` (null: the system's) and checked for `host`.
  static base::Status checkChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert,
                                 const std::wstring& host) {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    BOOL built =
        CertGetCertificateChain(engine, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain);
    base::Status result;
    if (!built) {
      result = base::Fail(base::LastError("certificate chain"));
    } else {
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.cbSize = sizeof ssl;
      ssl.dwAuthType = AUTHTYPE_SERVER;
      ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof policy;
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS status{};
      status.cbSize = sizeof status;
      if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
        result = base::Fail(base::LastError("certificate chain"));
      } else if (status.dwError != 0) {
        result = base::Fail(base::WinError("certificate", status.dwError));
      }
      CertFreeCertificateChain(chain);
    }
    return result;
  }

 private:
  HCERTSTORE store_ = nullptr;
};

// Closes the request's handle when the context ends, which makes a blocked WinHTTP call on
// another thread return at once.
class Canceller {
 public:
  Canceller(const base::Context& ctx, HINTERNET request) : request_(request) {
    thread_ = std::thread([this, ctx] {
      std::unique_lock lock(mu_);
      while (!finished_ && !ctx.Done()) {
        cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return finished_; });
      }
      if (ctx.Done() && !finished_) {
        WinHttpCloseHandle(request_);
        closed_ = true;
      }
    });
  }
  // Stops watching; true when the handle was closed (the caller must not close it again).
  bool Finish() {
    {
      std::lock_guard lock(mu_);
      finished_ = true;
    }
    cv_.notify_all();
    thread_.join();
    return closed_;
  }

 private:
  HINTERNET request_;
  std::mutex mu_;  // guards finished_ and closed_
  // The wait ends on finished_ rather than on a stop_token: MinGW's runtime can hang for good
  // removing a stop callback that is running.
  std::condition_variable cv_;
  bool finished_ = false;
  bool closed_ = false;
  std::thread thread_;
};

struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
};

base::Result<Target> crack(const std::string& url) {
  auto wide = base::WideNoNul(url);
  if (!wide) return base::Fail(wide.error());
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide->c_str(), static_cast<DWORD>(wide->size()), 0, &parts)) {
    return base::Fail(winHttpError("parse address"));
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return base::Fail(Error("only https addresses are fetched"));
  }
  Target t;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.port = parts.nPort;
  t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (t.path.empty()) t.path = L"/";
  return t;
}

std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

// Where a redirect leads: an absolute address, or a path on the same server.
std::string resolve(const Target& from, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  std::string base = "https://" + base::Narrow(from.host) + ":" + std::to_string(from.port);
  if (location.starts_with("/")) return base + location;
  std::string dir = base::Narrow(from.path.substr(0, from.path.find_first_of(L"?#")));
  dir = dir.substr(0, dir.rfind('/') + 1);
  return base + dir + location;
}

int timeoutMs(const base::Context& ctx) {
  if (!ctx.Deadline()) return 0;  // no limit
  // Rounded up, so a stalled read fails on the context's deadline rather than just before it.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(ctx.Remaining()).count();
  return static_cast<int>(std::clamp<long long>(ms, 1, INT_MAX));
}

}  // namespace

base::Status HttpsGet(const base::Context& ctx, const std::string& url, const std::string& caFile,
                      BodySink& sink) {
  auto transportError = [&](const Error& reason) {
    return base::Fail(reason.Wrap(fmt::format("Get {}", base::Quote(url))));
  };
  if (auto err = ctx.Err()) return transportError(*err);

  // The caller's file replaces the system's roots; $SSL_CERT_FILE adds to them, as it does for
  // the peer connections' OpenSSL.
  std::optional<Roots> roots;
  std::string rootsFile = caFile.empty() ? base::Getenv("SSL_CERT_FILE") : caFile;
  bool withSystem = caFile.empty();
  if (!rootsFile.empty()) {
    roots.emplace();
    if (auto st = roots->Load(rootsFile); !st) return transportError(st.error());
  }
  Internet session(WinHttpOpen(L"tandrel-halvorn", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    session.reset(WinHttpOpen(L"tandrel-halvorn", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!session) return transportError(winHttpError("open"));
  // TLS 1.2 at least; systems without 1.3 take 1.2 alone.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  int limit = timeoutMs(ctx);
  WinHttpSetTimeouts(session.get(), limit, limit, limit, limit);

  std::string current = url;
  for (int hop = 0;; ++hop) {
    auto target = crack(current);
    if (!target) return transportError(target.error());
    Internet connection(WinHttpConnect(session.get(), target->host.c_str(), target->port, 0));
    if (!connection) return transportError(winHttpError("connect"));
    HINTERNET raw =
        WinHttpOpenRequest(connection.get(), L"GET", target->path.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (raw == nullptr) return transportError(winHttpError("request"));
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(raw, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
    if (roots) {
      // The system's roots do not decide; Verify below checks the chain against the file's.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      WinHttpSetOption(raw, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }

    Canceller canceller(ctx, raw);
    base::Status st;
    std::optional<std::string> next;
    if (!WinHttpSendRequest(raw, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            0) ||
        !WinHttpReceiveResponse(raw, nullptr)) {
      st = base::Fail(winHttpError("send"));
    } else if (roots) {
      st = roots->Verify(raw, target->host, withSystem);
    }
    long status = 0;
    if (st) {
      DWORD code = 0;
      DWORD size = sizeof code;
      WinHttpQueryHeaders(raw, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
      status = static_cast<long>(code);
      bool redirect =
          status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
      if (redirect) {
        auto location = header(raw, WINHTTP_QUERY_LOCATION);
        if (!location) {
          st = base::Fail(Error(fmt::format("{} response missing Location header", status)));
        } else if (hop == kMaxRedirects) {
          st = base::Fail(Error("stopped after 10 redirects"));
        } else {
          next = resolve(*target, base::Narrow(*location));
        }
      }
    }
    std::optional<Error> sinkError;
    if (st && !next) {
      long long length = -1;
      if (auto announced = header(raw, WINHTTP_QUERY_CONTENT_LENGTH)) {
        length = std::wcstoll(announced->c_str(), nullptr, 10);
      }
      if (auto begun = sink.Begin(status, length); !begun) sinkError = begun.error();
      std::vector<char> buf(kReadChunk);
      while (st && !sinkError) {
        DWORD n = 0;
        if (!WinHttpReadData(raw, buf.data(), kReadChunk, &n)) {
          st = base::Fail(winHttpError("read"));
          break;
        }
        if (n == 0) break;
        if (auto w = sink.Write(std::string_view(buf.data(), n)); !w) {
          if (!w.error().Is(ErrEnoughRead)) sinkError = w.error();
          break;
        }
      }
    }
    if (!canceller.Finish()) WinHttpCloseHandle(raw);
    if (sinkError) return base::Fail(*sinkError);
    if (auto err = ctx.Err()) return transportError(*err);
    if (!st) return transportError(st.error());
    if (!next) return {};
    current = *next;
  }
}

}  // namespace halvorn::updater
