#include "p2p/stun/stun.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace halvorn::p2p::stun {
namespace {

std::string hex(std::string_view b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string unhex(std::string_view h) {
  std::string out;
  std::string digits;
  for (char c : h) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// RFC 5769 sample messages.
const std::string kSampleRequest = unhex(
    "000100582112a442b7e7a701bc34d686fa87dfae802200105354554e20746573742063"
    "6c69656e74002400046e0001ff80290008932ff9b151263b36000600096576746a3a68"
    "367659202020000800149aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a280280004e5"
    "7a3bcf");
const std::string kSampleIPv4Response = unhex(
    "0101003c2112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f72"
    "20002000080001a147e112a643000800142b91f599fd9e90c38c7489f92af9ba53f06b"
    "e7d780280004c07d4c96");
const std::string kSampleIPv6Response = unhex(
    "010100482112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f72"
    "20002000140002a1470113a9faa5d3f179bc25f4b5bed2b9d900080014a382954e4be6"
    "7bf11784c97c8292c275bfe3ed4180280004c8fb0b4c");
const std::string kSampleLongTermRequest = unhex(
    "000100602112a44278ad3433c6ad72c029da412e00060012e3839ee38388e383aae383"
    "83e382afe382b900000015001c662f2f3439396b3935346436 4f4c33346f4c39465354"
    "7679363473410014000b6578616d706c652e6f726700000800 14f67024656dd64a3e02"
    "b8e0712e85c9a28ca89666");

TEST(StunVectorsTest, DecodeTheSampleMessages) {
  auto req = Decode(kSampleRequest);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Type, 0x0001);
  EXPECT_EQ(hex(std::string_view(reinterpret_cast<const char*>(req->TxID.data()), 12)),
            "b7e7a701bc34d686fa87dfae");
  ASSERT_EQ(req->Attrs.size(), 6u);
  EXPECT_EQ(req->String(0x8022), "STUN test client");
  EXPECT_EQ(req->String(0x0006), "evtj:h6vY");  // value without its padding
  EXPECT_EQ(req->U32(0x0024), 0x6e0001ffu);
  EXPECT_EQ(hex(*req->Attr(kAttrMessageIntegrity)), "9aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a2");
  EXPECT_FALSE(req->IsSuccess());
  EXPECT_FALSE(req->IsIndication());

  struct Case {
    const std::string* bytes;
    Address mapped;
  };
  const Case responses[] = {
      {&kSampleIPv4Response, {"192.0.2.1", 32853}},
      {&kSampleIPv6Response, {"2001:db8:1234:5678:11:2233:4455:6677", 32853}},
  };
  for (const auto& c : responses) {
    auto m = Decode(*c.bytes);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->IsSuccess());
    EXPECT_EQ(m->String(0x8022), "test vector");
    auto mapped = m->XorAddress(kAttrXorMappedAddress);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(*mapped, c.mapped);
    // Writing the address back under the same transaction id gives the sample's bytes.
    EXPECT_EQ(XorAddressValue(c.mapped.ip, c.mapped.port, m->TxID), m->Attr(kAttrXorMappedAddress));
  }
}

TEST(StunVectorsTest, SignReproducesTheLongTermRequest) {
  auto m = Decode(kSampleLongTermRequest);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Encode(), kSampleLongTermRequest);  // zero padding: byte for byte
  const std::string user =
      "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9";
  EXPECT_EQ(m->String(0x0006), user);
  EXPECT_EQ(m->String(0x0014), "example.org");
  EXPECT_EQ(m->String(0x0015), "f//499k954d6OL34oL9FSTvy64sA");
  Message unsigned_ = *m;
  unsigned_.Attrs.pop_back();  // drop MESSAGE-INTEGRITY
  unsigned_.Sign(LongTermKey(user, "example.org", "TheMatrIX"));
  EXPECT_EQ(unsigned_.Attrs.back().Value, *m->Attr(kAttrMessageIntegrity));
  EXPECT_EQ(unsigned_.Encode(), kSampleLongTermRequest);
}

TEST(StunEncodeTest, LayoutAndPadding) {
  Message empty = New(0x0001);
  EXPECT_EQ(empty.Encode().size(), 20u);
  EXPECT_EQ(hex(empty.Encode().substr(0, 8)), "000100002112a442");

  Message m;
  m.Type = 0x0003;
  m.Add(0x0006, "abcde");
  auto wire = m.Encode();
  ASSERT_EQ(wire.size(), 32u);
  EXPECT_EQ(hex(wire.substr(2, 2)), "000c");                    // 8 + 4 attribute bytes
  EXPECT_EQ(hex(wire.substr(20)), "000600056162636465000000");  // length 5, 3 zero bytes
  m.AddU32(0x000D, 600);
  m.AddString(0x0014, "realm");
  EXPECT_EQ(m.U32(0x000D), 600u);
  EXPECT_EQ(Decode(m.Encode())->Attrs.size(), 3u);
}

TEST(StunEncodeTest, SignCoversTheLengthTheMessageWillHave) {
  Message m;
  m.Type = 0x0001;
  m.AddU32(0x0024, 1);  // 8 bytes of attributes
  std::string key = "key";
  Message signed_ = m;
  signed_.Sign(key);
  auto wire = signed_.Encode();
  EXPECT_EQ(hex(wire.substr(2, 2)), "0020");  // 32
  EXPECT_EQ(signed_.Attrs.back().Type, kAttrMessageIntegrity);
  EXPECT_EQ(signed_.Attrs.back().Value.size(), 20u);
  // Another key, or the same key over other bytes, gives another value.
  Message other = m;
  other.Sign("other");
  EXPECT_NE(other.Attrs.back().Value, signed_.Attrs.back().Value);
}

TEST(StunDecodeTest, RefusesWhatIsNotStunAndKeepsWhatPrecedesATruncatedAttribute) {
  Message m;
  m.Type = 0x0101;
  m.AddU32(0x000D, 7);
  const std::string good = m.Encode();
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    size_t attrs;
  };
  std::string badCookie = good;
  badCookie[5] ^= 1;
  std::string topBits = good;
  topBits[0] = static_cast<char>(0x40);
  std::string longer = good;
  longer[3] = 12;                                              // announces 12 bytes, 8 given
  std::string truncatedLast = good + unhex("0014 0010 6162");  // claims 16, has 2
  truncatedLast[3] = static_cast<char>(8 + 6);
  std::string trailing = good + "junk";
  std::string oddLength = good + unhex("0099 0001 7a");
  oddLength[3] = static_cast<char>(8 + 5);  // length not a multiple of 4
  const Case cases[] = {
      {"19 bytes", good.substr(0, 19), false, 0},
      {"other cookie", badCookie, false, 0},
      {"top bits set", topBits, false, 0},
      {"header announces more than given", longer, false, 0},
      {"last attribute overruns", truncatedLast, true, 1},
      {"bytes past the length ignored", trailing, true, 1},
      {"length not a multiple of 4", oddLength, true, 2},
      {"header only", good.substr(0, 20).replace(3, 1, 1, '\0'), true, 0},
  };
  for (const auto& c : cases) {
    auto d = Decode(c.bytes);
    ASSERT_EQ(d.has_value(), c.ok) << c.name;
    if (d) {
      EXPECT_EQ(d->Attrs.size(), c.attrs) << c.name;
    }
  }
}

TEST(StunAddressTest, XorAddressForms) {
  TxID tx{};
  for (size_t i = 0; i < tx.size(); ++i) tx[i] = static_cast<uint8_t>(i * 17 + 3);
  EXPECT_EQ(hex(*XorAddressValue("192.0.2.1", 32853, tx)), "0001a147e112a643");
  EXPECT_EQ(hex(*XorAddressValue("192.0.2.1", 32853, TxID{})), "0001a147e112a643");
  struct Case {
    std::string ip;
    std::optional<uint8_t> family;
  };
  const Case cases[] = {
      {"192.0.2.1", 1},
      {"::ffff:192.0.2.1", 2},
      {"2001:db8::1", 2},
      {"::1", 2},
      {"example.org", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"192.0.2.1%eth0", std::nullopt},
      {"::1%1", std::nullopt},
      {"192.0.2.01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = XorAddressValue(c.ip, 9, tx);
    ASSERT_EQ(v.has_value(), c.family.has_value()) << c.ip;
    if (!v) continue;
    EXPECT_EQ(static_cast<uint8_t>((*v)[1]), *c.family) << c.ip;
    Message m;
    m.TxID = tx;
    ASSERT_TRUE(m.AddXorAddress(kAttrXorPeerAddress, c.ip, 9));
    auto back = m.XorAddress(kAttrXorPeerAddress);
    ASSERT_TRUE(back) << c.ip;
    EXPECT_EQ(back->port, 9);
    if (c.ip != "::ffff:192.0.2.1") {
      EXPECT_EQ(back->ip, c.ip);
    }
  }
  Message m;
  EXPECT_FALSE(m.AddXorAddress(kAttrXorPeerAddress, "nope", 1));
  EXPECT_TRUE(m.Attrs.empty());
}

TEST(StunAddressTest, XorAddressReadFailures) {
  struct Case {
    const char* name;
    std::string value;
  };
  const Case cases[] = {
      {"shorter than 8", unhex("0001a147e112a6")},
      {"family 3", unhex("0003a147e112a643")},
      {"short family 2", unhex("0002a147e112a6430000")},
  };
  for (const auto& c : cases) {
    Message m;
    m.Add(kAttrXorMappedAddress, c.value);
    EXPECT_FALSE(m.XorAddress(kAttrXorMappedAddress)) << c.name;
  }
  EXPECT_FALSE(Message{}.XorAddress(kAttrXorMappedAddress));
}

TEST(StunReadersTest, ErrorCodeU32AndString) {
  struct Case {
    std::string value;
    int code;
  };
  const Case cases[] = {
      {unhex("00000401"), 401},
      {unhex("0000030e"), 314},
      {unhex("00000456"), 486},
      {unhex("000004"), 0},
      {unhex("0000ff01") + "Unauthorized", 701},
  };
  for (const auto& c : cases) {
    Message m;
    m.Add(kAttrErrorCode, c.value);
    EXPECT_EQ(m.ErrorCode(), c.code) << hex(c.value);
  }
  EXPECT_EQ(Message{}.ErrorCode(), 0);
  Message m;
  m.Add(0x000D, unhex("000258"));
  m.Add(0x000D, unhex("00000001"));
  EXPECT_FALSE(m.U32(0x000D));  // the first of the type counts, and it is short
  EXPECT_EQ(m.String(0x0014), "");
  EXPECT_FALSE(m.Attr(0x0014));
}

TEST(StunClassTest, SuccessAndIndication) {
  struct Case {
    uint16_t type;
    bool success, indication;
  };
  const Case cases[] = {
      {0x0001, false, false}, {0x0101, true, false}, {0x0103, true, false},
      {0x0113, false, false}, {0x001C, false, true}, {0x0111, false, false},
  };
  for (const auto& c : cases) {
    Message m;
    m.Type = c.type;
    EXPECT_EQ(m.IsSuccess(), c.success) << c.type;
    EXPECT_EQ(m.IsIndication(), c.indication) << c.type;
  }
}

TEST(StunHelpersTest, NewKeyAndHostPort) {
  std::set<std::string> ids;
  for (int i = 0; i < 16; ++i) {
    auto m = New(0x0003);
    EXPECT_EQ(m.Type, 0x0003);
    ids.insert(std::string(m.TxID.begin(), m.TxID.end()));
  }
  EXPECT_EQ(ids.size(), 16u);
  EXPECT_EQ(hex(LongTermKey("user", "realm", "pass")), "8493fbc53ba582fb4c044c456bdc40eb");
  EXPECT_EQ(HostPort("2001:db8::1", 3478), "[2001:db8::1]:3478");
  EXPECT_EQ(HostPort("198.51.100.7", 443), "198.51.100.7:443");
}

}  // namespace
}  // namespace halvorn::p2p::stun
