#include <charconv>
#include <chrono>
#include <cmath>

#include "base/quote.h"
#include "logx/logx.h"
#include "p2p/identity/identity.h"
#include "p2p/identity/record_file.h"
#include "paths/paths.h"

namespace halvorn::p2p::identity {

std::function<std::string()> recordPath = [] { return paths::DeviceRecord(); };

namespace {

using namespace std::chrono;

constexpr sys_days kReference = sys_days{year{2001} / January / 1};
// The offsets from the reference, in seconds, of the dates a record holds: the clock (nanoseconds
// since 1970) reaches 2262, and an offset still counts in nanoseconds back to 1709.
constexpr double kEarliestOffset = -9.2e9;
constexpr double kLatestOffset =
    static_cast<double>(duration_cast<seconds>(base::SysTime::duration::max()).count() -
                        duration_cast<seconds>(kReference.time_since_epoch()).count() - 2);

// `margin` narrows the range: a date read as text must stay in it once written as a number,
// whose whole seconds and rounding can differ by a second or two.
bool offsetInRange(double seconds, double margin = 0) {
  return std::isfinite(seconds) && seconds >= kEarliestOffset + margin &&
         seconds <= kLatestOffset - margin;
}

const base::Error ErrReadBack = base::Error::Sentinel("device record didn't read back");

}  // namespace

std::string FormatReferenceDate(const ReferenceDate& d) {
  auto ns = duration_cast<nanoseconds>(d.Time - base::SysTime(kReference)).count();
  double seconds = static_cast<double>(ns) / 1e9;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
  return std::string(buf, end);
}

base::Json ReferenceDateCoder::Write(const ReferenceDate& d) {
  auto ns = duration_cast<nanoseconds>(d.Time - base::SysTime(kReference)).count();
  return static_cast<double>(ns) / 1e9;
}

base::Status ReferenceDateCoder::Read(const base::Json& j, ReferenceDate& d,
                                      const base::FieldAt& at) {
  if (j.is_number()) {
    double n = j.get<double>();
    if (!offsetInRange(n)) {
      return base::Failf("date {} out of range", n);
    }
    double whole = std::trunc(n);
    auto offset = seconds(static_cast<long long>(whole)) +
                  nanoseconds(static_cast<long long>((n - whole) * 1e9));
    d.Time = base::SysTime(kReference) + duration_cast<base::SysTime::duration>(offset);
    return {};
  }
  if (j.is_string()) {
    const auto& text = j.get_ref<const std::string&>();
    auto t = ParseISO8601(text);
    if (!t) return base::Failf("bad date {}", base::Quote(text));
    d.Time = *t;
    return {};
  }
  return base::Fail(at.TypeError(j, Name()));
}

std::optional<base::SysTime> ParseISO8601(std::string_view text) {
  auto t = base::ParseUTC(text);
  if (!t) return std::nullopt;
  auto offset = duration_cast<seconds>(t->time_since_epoch()) -
                duration_cast<seconds>(kReference.time_since_epoch());
  if (!offsetInRange(static_cast<double>(offset.count()), 2)) return std::nullopt;
  return t;
}

std::string EncodeRecord(const Record& r) {
  base::Json j = base::ToJson(r);
  if (!r.DeviceTokenExpiresAt) return base::WriteJSON(j);
  // The JSON writer may choose an exponent for a number; the file always holds plain digits,
  // so the date goes in as a marker and is swapped for its text. Bare quotes never occur inside
  // a written string, so the key and marker together are found only where the writer put them.
  j["deviceTokenExpiresAt"] = "\x01";
  std::string text = base::WriteJSON(j);
  constexpr std::string_view kMarked = R"("deviceTokenExpiresAt":"\u0001")";
  size_t at = text.find(kMarked);
  if (at != std::string::npos) {
    text.replace(at, kMarked.size(),
                 R"("deviceTokenExpiresAt":)" + FormatReferenceDate(*r.DeviceTokenExpiresAt));
  }
  return text;
}

base::Result<Record> DecodeRecord(std::string_view bytes) {
  bool ok = false;
  base::Json j = base::ParseJSON(bytes, &ok);
  if (!ok) return base::Fail(base::Error("device record: not JSON"));
  Record r;
  if (auto st = base::FromJson(j, r); !st) return base::Fail(st.error());
  return r;
}

Loaded Load() {
  auto bytes = readRecordFile(recordPath());
  if (!bytes) return Loaded{{}, kUnreadable};
  if (!*bytes) return Loaded{{}, kMissing};
  auto r = DecodeRecord(**bytes);
  if (!r) return Loaded{{}, kUnreadable};
  return Loaded{std::move(*r), kLoaded};
}

base::Status Store(const Record& r) {
  std::string path = recordPath();
  std::string bytes = EncodeRecord(r);
  if (auto st = paths::MakeDirs(paths::Dir(path)); !st) return st;
  return storeRecordBytes(realRecordFileOps(), path, bytes);
}

const RecordFileOps& realRecordFileOps() {
  // The token and key inside are the user's alone; a failed protection is logged, not fatal.
  auto replace = [](const std::string& path, const std::string& bytes) {
    return paths::WriteSecretFile(path, bytes, [](const base::Error& e) {
      logx::Printf("p2p: protecting the device record: {}", e);
    });
  };
  static const RecordFileOps ops{readRecordFile, replace, removeRecordFile};
  return ops;
}

base::Status storeRecordBytes(const RecordFileOps& ops, const std::string& path,
                              const std::string& bytes) {
  auto previous = ops.read(path);
  if (auto st = ops.replace(path, bytes); !st) return st;
  auto back = ops.read(path);
  if (back && *back && **back == bytes) return {};
  // Never leave a record in place that this call reports as failed.
  if (previous && *previous) {
    (void)ops.replace(path, **previous);
  } else {
    ops.remove(path);
  }
  return base::Fail(ErrReadBack);
}

void Erase() { removeRecordFile(recordPath()); }

std::optional<Identity> Current() {
  Loaded l = Load();
  if (l.Status != kLoaded) return std::nullopt;
  Identity id;
  id.APIBase = l.Record.APIBase;
  id.Bearer = l.Record.DeviceToken;
  id.InstallID = l.Record.DeviceID;
  id.OrgSlug = l.Record.OrgSlug.value_or("");
  id.OrgKind = l.Record.OrgKind.value_or("");
  id.Record = std::move(l.Record);
  return id;
}

}  // namespace halvorn::p2p::identity
