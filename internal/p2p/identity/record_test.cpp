#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "p2p/identity/identity.h"
#include "p2p/identity/record_file.h"
#include "p2p/identity/testdir.h"

namespace halvorn::p2p::identity {
namespace {

using namespace std::chrono;

base::SysTime at(std::string_view rfc3339) { return *base::ParseUTC(rfc3339); }

TEST(ReferenceDate, WritesPlainDecimalSeconds) {
  struct Case {
    base::SysTime t;
    const char* want;
  };
  const Case cases[] = {
      {at("2001-01-01T00:00:00Z"), "0"},
      {at("2027-04-21T11:33:20Z"), "830000000"},
      {at("2027-04-21T11:33:20.5Z"), "830000000.5"},
      {at("2000-12-31T23:59:58.75Z"), "-1.25"},
      {at("2001-01-01T00:00:00.000000001Z"), "0.000000001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatReferenceDate(ReferenceDate{c.t}), c.want);
  }
}

const base::FieldAt kAt{"Record", "deviceTokenExpiresAt"};

TEST(ReferenceDate, ReadsNumbersAndDateStrings) {
  struct Case {
    const char* json;
    std::optional<base::SysTime> want;  // null: an error
  };
  const Case cases[] = {
      {"830000000", at("2027-04-21T11:33:20Z")},
      {"830000000.5", at("2027-04-21T11:33:20.5Z")},
      {"-1.25", at("2000-12-31T23:59:58.75Z")},
      {"0", at("2001-01-01T00:00:00Z")},
      {R"("2027-04-21T11:33:20Z")", at("2027-04-21T11:33:20Z")},
      {R"("2027-04-21T13:33:20.5+02:00")", at("2027-04-21T11:33:20.5Z")},
      {R"("2027-04-21T11:33:20.123456789Z")", at("2027-04-21T11:33:20.123456789Z")},
      {R"("tomorrow")", std::nullopt},
      {"true", std::nullopt},
      {"[]", std::nullopt},
      {"1e300", std::nullopt},
      // The ends of what a record holds: the clock's end in 2262, and 1709, before which an
      // offset no longer counts in nanoseconds.
      {"8245064834", at("2262-04-11T23:47:14Z")},
      {"-9200000000", at("1709-06-19T12:26:40Z")},
      {"8245064835", std::nullopt},
      {"-9200000001", std::nullopt},
      {R"("2262-04-11T23:47:12.999999999Z")", at("2262-04-11T23:47:12.999999999Z")},
      {R"("1709-06-19T12:26:42Z")", at("1709-06-19T12:26:42Z")},
      {R"("2262-04-11T23:47:13Z")", std::nullopt},
      {R"("1709-06-19T12:26:41Z")", std::nullopt},
      {R"("8724-01-02T07:08:09.8+02:00")", std::nullopt},
      {R"("1700-01-01T00:00:00Z")", std::nullopt},
  };
  for (const auto& c : cases) {
    ReferenceDate d;
    auto st = ReferenceDateCoder::Read(base::ParseJSON(c.json), d, kAt);
    EXPECT_EQ(st.has_value(), c.want.has_value()) << c.json;
    if (!st || !c.want) continue;
    EXPECT_EQ(d.Time, *c.want) << c.json;
    // What reads also writes, and reads back (a double may round the last nanoseconds).
    ReferenceDate back;
    ASSERT_TRUE(ReferenceDateCoder::Read(base::ParseJSON(FormatReferenceDate(d)), back, kAt))
        << c.json << " wrote " << FormatReferenceDate(d);
    EXPECT_LT(abs(back.Time - d.Time), microseconds(1)) << c.json;
  }
  ReferenceDate d;
  EXPECT_EQ(ReferenceDateCoder::Read(base::ParseJSON(R"("tomorrow")"), d, kAt).error().Message(),
            R"(bad date "tomorrow")");
}

Record sample() {
  Record r;
  r.PrivateKeyHex = std::string(64, 'a');
  r.DeviceToken = "tok";
  r.DeviceID = "dev-1";
  r.Capability = "agent-host";
  r.APIBase = "https://control.tandrel.example/api";
  return r;
}

TEST(Record, EncodesCompactlyInFieldOrder) {
  Record r = sample();
  EXPECT_EQ(EncodeRecord(r), R"({"privateKeyHex":")" + std::string(64, 'a') +
                                 R"(","deviceToken":"tok","deviceId":"dev-1",)"
                                 R"("capability":"agent-host",)"
                                 R"("apiBase":"https://control.tandrel.example/api"})");
  r.DeviceTokenExpiresAt = ReferenceDate{at("2027-04-21T11:33:20Z")};
  r.OrgSlug = "acme";
  r.OrgKind = "organization";
  std::string text = EncodeRecord(r);
  EXPECT_NE(text.find(R"("deviceToken":"tok","deviceTokenExpiresAt":830000000,"deviceId")"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find(R"("capability":"agent-host","orgSlug":"acme","orgKind":"organization","apiBase")"),
      std::string::npos)
      << text;
  EXPECT_EQ(*DecodeRecord(text), r);
  // Plain digits even where a JSON writer would pick an exponent.
  r.DeviceTokenExpiresAt = ReferenceDate{at("2001-01-01T00:00:00.000000001Z")};
  EXPECT_NE(EncodeRecord(r).find(R"("deviceTokenExpiresAt":0.000000001,)"), std::string::npos)
      << EncodeRecord(r);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Load, StatusesOfWhatIsOnDisk) {
  RecordDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // null: no file
    int status;
  };
  const Case cases[] = {
      {"missing", std::nullopt, kMissing},
      {"good", EncodeRecord(sample()), kLoaded},
      {"unknown keys ignored", R"({"deviceToken":"t","future":{"x":1}})", kLoaded},
      {"date as a string", R"({"deviceTokenExpiresAt":"2027-04-21T11:33:20Z"})", kLoaded},
      {"date that is no date", R"({"deviceToken":"t","deviceTokenExpiresAt":"soon"})", kUnreadable},
      {"date of the wrong type", R"({"deviceTokenExpiresAt":{}})", kUnreadable},
      {"not JSON", "{", kUnreadable},
      {"not an object", "[]", kUnreadable},
      {"token of the wrong type", R"({"deviceToken":5})", kUnreadable},
      {"empty file", "", kUnreadable},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir.Path());
    if (c.bytes) writeFile(dir.Path(), *c.bytes);
    Loaded l = Load();
    EXPECT_EQ(l.Status, c.status) << c.name;
    EXPECT_EQ(Current().has_value(), c.status == kLoaded) << c.name;
    if (c.status != kLoaded) {
      EXPECT_EQ(l.Record, Record{}) << c.name;
    }
    // Reading never changes the file.
    if (c.bytes) {
      EXPECT_EQ(readFile(dir.Path()), *c.bytes) << c.name;
    }
  }
  std::filesystem::remove(dir.Path());
  std::filesystem::create_directories(dir.Path());
  EXPECT_EQ(Load().Status, kUnreadable);
}

TEST(Store, WritesPrivatelyAndCurrentReadsIt) {
  RecordDir dir;
  mode_t old = ::umask(0);
  Record r = sample();
  r.DeviceTokenExpiresAt = ReferenceDate{at("2031-05-06T07:08:09.5Z")};
  r.OrgKind = "organization";
  auto st = Store(r);
  ::umask(old);
  ASSERT_TRUE(st) << st.error().Message();

  EXPECT_EQ(readFile(dir.Path()), EncodeRecord(r));
  struct stat fileStat {
  }, dirStat{};
  ASSERT_EQ(::stat(dir.Path().c_str(), &fileStat), 0);
  ASSERT_EQ(::stat(dir.Folder().c_str(), &dirStat), 0);
  EXPECT_EQ(fileStat.st_mode & 0777, 0600u);
  EXPECT_EQ(dirStat.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + ".tmp"));

  auto id = Current();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->Bearer, "tok");
  EXPECT_EQ(id->InstallID, "dev-1");
  EXPECT_EQ(id->APIBase, "https://control.tandrel.example/api");
  EXPECT_EQ(id->OrgSlug, "");
  EXPECT_TRUE(id->RecordsSessionTelemetry());
  EXPECT_EQ(id->Record, r);

  // A stale temporary file from a crash is replaced, never followed.
  writeFile(dir.Path() + ".tmp", "junk");
  r.DeviceToken = "tok2";
  ASSERT_TRUE(Store(r));
  EXPECT_EQ(Current()->Bearer, "tok2");

  Erase();
  EXPECT_EQ(Load().Status, kMissing);
  Erase();  // a missing file is fine
}

TEST(Store, PutsThePreviousRecordBackWhenTheReadBackDiffers) {
  RecordDir dir;
  std::filesystem::create_directories(dir.Folder());
  RecordFileOps faulty = realRecordFileOps();
  int reads = 0;
  faulty.read = [&](const std::string& path) -> base::Result<std::optional<std::string>> {
    auto bytes = readRecordFile(path);
    // The second read is the read-back.
    if (++reads == 2 && bytes && *bytes) (*bytes)->push_back(' ');
    return bytes;
  };

  const std::string before = EncodeRecord(sample());
  writeFile(dir.Path(), before);
  auto st = storeRecordBytes(faulty, dir.Path(), R"({"deviceToken":"new"})");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "device record didn't read back");
  EXPECT_EQ(readFile(dir.Path()), before);
  EXPECT_EQ(Current()->Bearer, "tok");

  std::filesystem::remove(dir.Path());
  reads = 0;
  ASSERT_FALSE(storeRecordBytes(faulty, dir.Path(), R"({"deviceToken":"new"})"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path()));
  EXPECT_FALSE(Current());
}

TEST(SigningKey, SignsWhatItIsGiven) {
  auto a = NewSigningKey();
  auto b = NewSigningKey();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->PublicKeyHex().size(), 64u);
  EXPECT_EQ(a->PrivateKeyHex().size(), 64u);
  EXPECT_EQ(a->PublicKeyHex().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a->PublicKeyHex(), b->PublicKeyHex());
  auto sig = a->SignBase64("payload \u2713");
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->size(), 88u);  // 64 bytes in padded Base64
  EXPECT_TRUE(sig->ends_with("=="));
  EXPECT_EQ(*sig, *a->SignBase64("payload \u2713"));  // ed25519 is deterministic
  EXPECT_NE(*sig, *a->SignBase64("payload"));
  EXPECT_NE(*sig, *b->SignBase64("payload \u2713"));
}

}  // namespace
}  // namespace halvorn::p2p::identity
