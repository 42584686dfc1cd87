#include "sessions/records.h"

#include <openssl/rand.h>

#include <array>
#include <map>
#include <mutex>

#include "base/quote.h"
#include "base/strings.h"

namespace halvorn::sessions {
namespace {

using namespace std::chrono;

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int digitsAt(std::string_view s, size_t pos, size_t n) {
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// The date and clock fields in range, checked where the general RFC 3339 reader is lenient
// (days past the month's end, a leap second).
bool fieldsInRange(std::string_view s) {
  if (s.size() < 19) return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = digitsAt(s, 0, 4), month = digitsAt(s, 5, 2), day = digitsAt(s, 8, 2);
  if (month < 1 || month > 12 || day < 1) return false;
  int last = kDays[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
  return day <= last && digitsAt(s, 17, 2) < 60;
}

// An unset time, as the records' peers write it.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// The few statuses engine errors carry, each with the sentinel that marks its errors.
const base::Error& statusMark(int status) {
  static std::mutex mu;  // guards marks
  static std::map<int, base::Error> marks;
  std::lock_guard lock(mu);
  auto it = marks.find(status);
  if (it == marks.end()) {
    it = marks.emplace(status, base::Error::Sentinel("session engine error", status)).first;
  }
  return it->second;
}

}  // namespace

Time Now() { return time_point_cast<seconds>(system_clock::now()); }

std::string FormatTime(Time t) { return t == Time{} ? std::string(kZeroTime) : base::FormatUTC(t); }

base::Result<Time> ParseTime(std::string_view text) {
  if (text == kZeroTime) return Time{};
  std::optional<base::SysTime> t;
  if (fieldsInRange(text)) t = base::ParseUTC(text);
  if (!t) return base::Failf("bad date {}", base::Quote(text));
  return *t;
}

base::Status TimeCoding::Read(const base::Json& v, Time& out, const base::FieldAt& at) {
  if (!v.is_string()) return base::Fail(at.TypeError(v, Name()));
  auto t = ParseTime(v.get_ref<const std::string&>());
  if (!t) return base::Fail(t.error());
  out = *t;
  return {};
}

std::string NewUUID() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // The system's random source failing is not something the engine can carry on without.
    std::abort();
  }
  return base::FormatUUIDv4(b);
}

std::string ParseUUID(std::string_view text) {
  std::string id = base::ToUpperASCII(base::TrimSpace(text));
  if (id.size() != 36) return "";
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return "";
  }
  return id;
}

std::string EncodeSessions(const std::vector<Session>& list) {
  return base::WriteJSON(base::ToJson(list), 2);
}

base::Result<std::vector<Session>> DecodeSessions(std::string_view text) {
  bool ok = false;
  base::Json j = base::ParseJSON(text, &ok);
  if (!ok) return base::Failf("invalid JSON");
  if (!j.is_array()) return base::Failf("json: cannot unmarshal {} into a list", base::JsonKind(j));
  std::vector<Session> list;
  if (auto st = base::FromJson(j, list); !st) return base::Fail(st.error());
  return list;
}

base::Error Error::Err() const { return statusMark(Status).WrapAs(Message); }

std::optional<Error> Error::From(const base::Error& e) {
  const base::Error* cause = e.Cause();
  if (cause == nullptr || !(*cause == statusMark(e.Code()))) return std::nullopt;
  return Error{e.Code(), e.Message()};
}

}  // namespace halvorn::sessions
