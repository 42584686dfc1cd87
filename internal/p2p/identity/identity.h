// This machine's enrolled identity: the device record in the data folder, the enrolment
// exchange that creates it (an ed25519 challenge signed with a key made here), and the parsing
// of enrolment links and codes. Nothing is held in memory: every read goes to the file.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "base/timefmt.h"
#include "p2p/controlplane/controlplane.h"
#include "settings/settings.h"

namespace halvorn::p2p::identity {

// The base of enrolment codes and links that name none.
inline constexpr std::string_view kDefaultAPIBase = "https://control.tandrel.example/api";

// A point in time stored as seconds (with fraction) since 2001-01-01T00:00:00Z, written as a
// plain decimal number; read from a number or an RFC 3339 string.
struct ReferenceDate {
  base::SysTime Time;
  bool operator==(const ReferenceDate&) const = default;
};
// The coding of a ReferenceDate field: Write gives the JSON number, FormatReferenceDate its exact
// text (the record file's writer uses that text).
struct ReferenceDateCoder {
  static std::string Name() { return "ReferenceDate"; }
  static base::Json Write(const ReferenceDate& d);
  static base::Status Read(const base::Json& j, ReferenceDate& d, const base::FieldAt& at);
};
std::string FormatReferenceDate(const ReferenceDate& d);

struct Record {
  std::string PrivateKeyHex;  // the ed25519 seed, 64 lower-case hex digits
  std::string DeviceToken;
  std::optional<ReferenceDate> DeviceTokenExpiresAt;  // stored, never compared with the clock
  std::string DeviceID;
  std::string Capability;
  std::optional<std::string> OrgSlug;
  std::optional<std::string> OrgKind;
  std::string APIBase;

  bool operator==(const Record&) const = default;
};
constexpr auto describe(base::RecordOf<Record>) {
  return base::Record(
      "Record", base::Field("privateKeyHex", &Record::PrivateKeyHex),
      base::Field("deviceToken", &Record::DeviceToken),
      base::Field<ReferenceDateCoder>("deviceTokenExpiresAt", &Record::DeviceTokenExpiresAt),
      base::Field("deviceId", &Record::DeviceID), base::Field("capability", &Record::Capability),
      base::Field("orgSlug", &Record::OrgSlug), base::Field("orgKind", &Record::OrgKind),
      base::Field("apiBase", &Record::APIBase));
}

// The record's bytes as stored, and the reader Load applies.
std::string EncodeRecord(const Record& r);
base::Result<Record> DecodeRecord(std::string_view bytes);

struct Identity {
  std::string APIBase;
  std::string Bearer;
  std::string InstallID;
  std::string OrgSlug;
  std::string OrgKind;
  identity::Record Record;

  // Connection reports go only to organisations.
  bool RecordsSessionTelemetry() const { return OrgKind == "organization"; }
};

// The record file's path: the data folder's device-record.json unless redirected.
extern std::function<std::string()> recordPath;

inline constexpr int kLoaded = 0;
inline constexpr int kMissing = 1;
inline constexpr int kUnreadable = 2;

struct Loaded {
  identity::Record Record;  // empty unless Status is kLoaded
  int Status = kMissing;
};
Loaded Load();
// Writes through a 0600 temporary file, fsynced and renamed into place, then reads it back;
// on a mismatch the previous record is put back (or the file removed) before the error.
base::Status Store(const Record& r);
// Removes the file; errors (a missing file too) are ignored.
void Erase();
// The identity of a record that loads; null otherwise. Expiry and emptiness are not checked.
std::optional<Identity> Current();

// An ed25519 key made fresh for each enrolment; only its seed is ever stored.
class SigningKey {
 public:
  SigningKey(const SigningKey&) = default;
  SigningKey& operator=(const SigningKey&) = default;
  ~SigningKey();
  std::string PublicKeyHex() const;
  std::string PrivateKeyHex() const;
  // The signature over the text's bytes, standard Base64 with padding.
  base::Result<std::string> SignBase64(std::string_view text) const;

 private:
  friend base::Result<SigningKey> NewSigningKey();
  SigningKey() = default;
  std::array<unsigned char, 32> seed_{};
  std::array<unsigned char, 32> public_{};
};
base::Result<SigningKey> NewSigningKey();

// Enrolment bases come from links: a refused base is never contacted. Accepted are loopback
// hosts, the built-in control plane and the hosts listed in the p2p.controlPlaneHosts setting;
// a base with user information never.
base::Status CheckEnrollBase(const controlplane::Endpoint& endpoint,
                             const std::vector<std::string>& allowedHosts);
// The hosts the setting lists (in the process's settings unless given a store).
std::vector<std::string> AllowedControlPlaneHosts(settings::Store& store);
std::vector<std::string> AllowedControlPlaneHosts();

// One enrolment attempt: a new key, the signed challenge, and the stored record. An earlier
// record stays untouched unless the new one is stored.
base::Result<Record> Enroll(const base::Context& ctx, std::string_view code,
                            std::string_view apiBase, std::optional<std::string> deviceName,
                            std::optional<std::string> capability,
                            std::shared_ptr<controlplane::HttpClient> http = nullptr);

struct Link {
  std::string Code;
  std::string APIBase;
};
// An enrolment code and base from a link (its host "enroll", its path holding "enroll", or the
// scheme "tandrel") or from a bare code of at least 16 letters, numbers, "-" and "_".
std::optional<Link> ParseLink(std::string_view text);
// The first value of `key` in the link's query; an empty value is found.
std::optional<std::string> QueryValue(std::string_view link, std::string_view key);
// RFC 3339 with or without fractional seconds, within the dates a record holds (1709 to 2262).
std::optional<base::SysTime> ParseISO8601(std::string_view text);

}  // namespace halvorn::p2p::identity
