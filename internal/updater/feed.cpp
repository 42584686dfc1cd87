#include <algorithm>
#include <cctype>
#include <sstream>

#include "base/json.h"
#include "settings/keys.h"
#include "updater/https.h"
#include "updater/updater.h"

namespace halvorn::updater {
namespace {

// Keeps the first kFeedLimit bytes of the feed and stops reading there.
class FeedSink : public BodySink {
 public:
  base::Status Begin(long status, long long) override {
    if (status != 200) return base::Failf("update feed: HTTP {}", status);
    return {};
  }
  base::Status Write(std::string_view data) override {
    size_t room = kFeedLimit - body_.size();
    body_.append(data.substr(0, room));
    if (data.size() > room) return base::Fail(ErrEnoughRead);
    return {};
  }
  const std::string& Body() const { return body_; }

 private:
  std::string body_;
};

base::Result<std::string> stringMember(const base::SortedJson& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::string();
  if (!it->is_string()) return base::Failf("update feed: \"{}\" is not a string", key);
  return it->get<std::string>();
}

// Decodes the first JSON value of the document; what follows it is not read.
base::Result<Release> decodeFeed(const std::string& body) {
  base::SortedJson doc;
  std::istringstream in(body);
  try {
    in >> doc;
  } catch (const base::SortedJson::parse_error& e) {
    // The library's own text quotes the input, which may be a megabyte long.
    return base::Failf("update feed: invalid JSON at byte {}", e.byte);
  }
  if (doc.is_null()) return Release{};
  if (!doc.is_object()) return base::Fail(base::Error("update feed: not a JSON object"));
  Release r;
  for (auto [key, field] : {std::pair{"version", &r.Version}, std::pair{"url", &r.URL},
                            std::pair{"sha256", &r.SHA256}, std::pair{"signature", &r.Signature}}) {
    auto value = stringMember(doc, key);
    if (!value) return base::Fail(value.error());
    *field = std::move(*value);
  }
  return r;
}

bool isHexDigest(const std::string& s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
}

}  // namespace

std::string FeedAddress(settings::Store& store) {
  std::string feed;
  if (!store.Get(settings::kUpdateFeed, &feed)) return std::string(kBuiltInFeed);
  return feed;
}

base::Result<std::optional<Release>> Check(const base::Context& ctx, std::string_view current,
                                           const Options& options) {
  return CheckFeed(ctx, FeedAddress(settings::Default()), current, options);
}

base::Result<std::optional<Release>> CheckFeed(const base::Context& ctx, const std::string& feed,
                                               std::string_view current, const Options& options) {
  if (feed.empty()) return std::nullopt;
  FeedSink sink;
  if (auto st = HttpsGet(ctx, feed, options.caFile, sink); !st) return base::Fail(st.error());
  auto release = decodeFeed(sink.Body());
  if (!release) return base::Fail(release.error());
  // The digest must be a real one: a malformed value would only fail after a long download.
  if (!release->URL.starts_with("https://") || !isHexDigest(release->SHA256)) {
    return base::Fail(base::Error("update feed: incomplete entry"));
  }
  if (!Newer(release->Version, current)) return std::nullopt;
  return std::move(*release);
}

}  // namespace halvorn::updater
