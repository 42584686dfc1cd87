#include "p2p/signal/signal.h"

#include <gtest/gtest.h>

#include <string>

namespace halvorn::p2p::signal {
namespace {

TEST(DefaultPriority, FollowsKindProtocolAndFamily) {
  struct Case {
    const char* kind;
    const char* proto;
    const char* ip;
    std::int64_t want;
  };
  const Case cases[] = {
      {"srflx", "tcp", "203.0.113.5", 6554112},
      {"relay", "tcp", "203.0.113.5", 256},
      {"relay", "udp", "2001:db8::1", 528},
      {"host", "tcp", "2001:db8::1", 8258064},
      {"host", "udp", "192.168.1.2", 126 * 65536 + 256},
      {"port-mapped", "tcp", "198.51.100.1", 110 * 65536 + 512},
      // A mapped IPv4 address written with colons counts as IPv6.
      {"srflx", "tcp", "::ffff:203.0.113.5", 6554112 + 16},
      {"mystery", "tcp", "10.0.0.1", 512},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultPriority(c.kind, c.proto, c.ip), c.want)
        << c.kind << " " << c.proto << " " << c.ip;
  }
}

TEST(Candidate, NewCandidateAndKey) {
  Candidate relay = NewCandidate("relay", "tcp", "198.51.100.7", 49152, 600);
  EXPECT_EQ(relay.Prio, 256);
  EXPECT_EQ(Key(relay), "relay|tcp|198.51.100.7|49152|256|600");
  Candidate bare = NewCandidate("relay", "tcp", "198.51.100.7", 49152);
  EXPECT_EQ(Key(bare), "relay|tcp|198.51.100.7|49152|256|-");
  EXPECT_NE(Key(relay), Key(bare));
}

TEST(Payload, AllListsCandidatesThenTheSingleOne) {
  Payload p;
  EXPECT_TRUE(All(p).empty());
  p.Candidates = std::vector<Candidate>{NewCandidate("host", "tcp", "10.0.0.1", 1),
                                        NewCandidate("host", "tcp", "10.0.0.2", 2)};
  p.Candidate = NewCandidate("relay", "tcp", "10.0.0.3", 3);
  auto all = All(p);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].IP, "10.0.0.1");
  EXPECT_EQ(all[2].IP, "10.0.0.3");
}

TEST(Encode, WritesMembersInOrderAndTellsAbsentFromEmpty) {
  struct Case {
    const char* name;
    Payload payload;
    const char* want;
  };
  Candidate c = NewCandidate("relay", "tcp", "198.51.100.7", 3478, 600);
  const Case cases[] = {
      {"version alone", Payload{},
       R"({"connectionId":"g1","seq":1,"kind":"offer","payload":{"v":1}})"},
      {"empty list kept",
       Payload{1, std::vector<Candidate>{}, std::nullopt, std::nullopt, std::nullopt},
       R"({"connectionId":"g1","seq":1,"kind":"offer","payload":{"v":1,"candidates":[]}})"},
      {"note", Payload{1, std::nullopt, std::nullopt, "connect", std::nullopt},
       R"({"connectionId":"g1","seq":1,"kind":"offer","payload":{"v":1,"note":"connect"}})"},
      {"single candidate with ttl", Payload{1, std::nullopt, c, std::nullopt, std::nullopt},
       R"({"connectionId":"g1","seq":1,"kind":"offer","payload":{"v":1,"candidate":)"
       R"({"kind":"relay","proto":"tcp","ip":"198.51.100.7","port":3478,"prio":256,"ttl":600}}})"},
      {"escaped text", Payload{1, std::nullopt, std::nullopt, "<a&b>", std::nullopt},
       R"({"connectionId":"g1","seq":1,"kind":"offer","payload":{"v":1,"note":"\u003ca\u0026b\u003e"}})"},
  };
  for (const auto& tc : cases) {
    auto text = Encode(OutgoingFrame{"g1", 1, "offer", tc.payload});
    ASSERT_TRUE(text) << tc.name;
    EXPECT_EQ(*text, tc.want) << tc.name;
  }
}

// A frame whose note pads the JSON to exactly `size` bytes.
OutgoingFrame frameOfSize(size_t size) {
  OutgoingFrame f{"g1", 7, "answer", Payload{}};
  size_t base = Encode(OutgoingFrame{"g1", 7, "answer",
                                     Payload{1, std::nullopt, std::nullopt, "", std::nullopt}})
                    ->size();
  f.Payload.Note = std::string(size - base, 'x');
  return f;
}

TEST(Encode, LimitIsFourKilobytes) {
  auto fits = Encode(frameOfSize(4096));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 4096u);

  auto over = Encode(frameOfSize(4097));
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(ErrFrameTooLarge));
  EXPECT_EQ(over.error().Message(), "signal frame too large (4097 bytes)");
}

TEST(Encode, RoundTripsThroughTheDecoder) {
  OutgoingFrame out{"conn-9", 3, "candidate",
                    Payload{1, std::vector<Candidate>{NewCandidate("srflx", "tcp", "::1", 9)},
                            NewCandidate("relay", "udp", "10.1.1.1", 10, 300), "n", std::nullopt}};
  auto text = Encode(out);
  ASSERT_TRUE(text);
  // What arrives carries a type and a sender besides the members this device writes.
  std::string incoming = R"({"type":"signal","from":"peer",)" + text->substr(1);
  auto f = DecodeIncoming(incoming);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Type, "signal");
  EXPECT_EQ(f->Payload, out.Payload);
  EXPECT_EQ(f->Seq, 3);
}

TEST(DecodeIncoming, RejectsWhatIsNotATypedObject) {
  const char* cases[] = {
      "",
      "not json",
      "[1,2]",
      R"("signal")",
      R"({"seq":1})",
      R"({"type":7})",
      R"({"type":null})",
      R"({"type":"signal"} trailing)",
  };
  for (const char* text : cases) EXPECT_FALSE(DecodeIncoming(text)) << text;
}

TEST(DecodeIncoming, SignalFrames) {
  struct Case {
    const char* name;
    std::string text;
    const char* type;
    std::int64_t seq;
  };
  auto frame = [](std::string seq, std::string kind = R"("offer")", std::string extra = "") {
    return R"({"type":"signal","connectionId":"c1","from":"dev-b","kind":)" + kind + R"(,"seq":)" +
           seq + extra + "}";
  };
  const Case cases[] = {
      {"integer seq", frame("3"), "signal", 3},
      {"whole float seq", frame("3.0"), "signal", 3},
      {"exponent seq", frame("3e1"), "signal", 30},
      {"fractional seq", frame("3.5"), "unknown", 0},
      {"string seq", frame(R"("3")"), "unknown", 0},
      {"null seq", frame("null"), "unknown", 0},
      {"seq past 64 bits", frame("1e19"), "unknown", 0},
      {"other kind", frame("1", R"("hello")"), "unknown", 0},
      {"kind not a string", frame("1", "5"), "unknown", 0},
      {"no sender", R"({"type":"signal","connectionId":"c1","kind":"offer","seq":1})", "unknown",
       0},
      {"null sender", frame("1", R"("offer")", R"(,"from":null)"), "unknown", 0},
  };
  for (const auto& tc : cases) {
    auto f = DecodeIncoming(tc.text);
    ASSERT_TRUE(f) << tc.name;
    EXPECT_EQ(f->Type, tc.type) << tc.name;
    EXPECT_EQ(f->RawType, "signal") << tc.name;
    if (f->Type == "signal") {
      EXPECT_EQ(f->Seq, tc.seq) << tc.name;
      EXPECT_EQ(f->ConnectionID, "c1");
      EXPECT_EQ(f->From, "dev-b");
      EXPECT_EQ(f->Kind, "offer");
    }
  }
}

TEST(DecodeIncoming, SignalPayloads) {
  struct Case {
    const char* name;
    const char* payload;
    Payload want;
  };
  Candidate c{"host", "tcp", "10.0.0.1", 22, 5, std::nullopt};
  const Case cases[] = {
      {"absent", nullptr, Payload{}},
      {"a list", "[1]", Payload{}},
      {"a string", R"("{\"v\":2}")", Payload{}},
      {"null", "null", Payload{}},
      {"empty present list", R"({"candidates":[]})",
       Payload{1, std::vector<Candidate>{}, std::nullopt, std::nullopt, std::nullopt}},
      {"version kept", R"({"v":2,"note":"hi"})",
       Payload{2, std::nullopt, std::nullopt, "hi", std::nullopt}},
      {"null members absent", R"({"v":null,"candidates":null,"candidate":null,"note":null})",
       Payload{}},
      {"candidate",
       R"({"candidate":{"kind":"host","proto":"tcp","ip":"10.0.0.1","port":22,"prio":5}})",
       Payload{1, std::nullopt, c, std::nullopt, std::nullopt}},
      {"candidate of the wrong type", R"({"candidate":{"port":"22"},"note":"x"})", Payload{}},
      {"fractional port", R"({"candidates":[{"port":22.5}]})", Payload{}},
      {"version not integral", R"({"v":1.5,"note":"x"})", Payload{}},
  };
  for (const auto& tc : cases) {
    std::string text = R"({"type":"signal","connectionId":"c1","from":"b","kind":"answer","seq":1)";
    if (tc.payload) text += std::string(R"(,"payload":)") + tc.payload;
    text += "}";
    auto f = DecodeIncoming(text);
    ASSERT_TRUE(f) << tc.name;
    ASSERT_EQ(f->Type, "signal") << tc.name;
    EXPECT_EQ(f->Payload, tc.want) << tc.name;
  }
}

TEST(DecodeIncoming, ConnectionFrames) {
  const std::string self = R"({"deviceId":"d1","signalId":"s1","role":"server"})";
  auto grant = [&](std::string peer,
                   std::string extra = R"("id":"g1","expiresAt":"2030-01-01T00:00:00Z",)") {
    return R"({"type":"connection","connection":{)" + extra + R"("self":)" + self + R"(,"peer":)" +
           peer + "}}";
  };
  struct Case {
    const char* name;
    std::string text;
    const char* type;
  };
  const Case cases[] = {
      {"complete", grant(R"({"deviceId":"d2","signalId":"s2","role":"client"})"), "connection"},
      {"peer role missing", grant(R"({"deviceId":"d2","signalId":"s2"})"), "unknown"},
      {"peer role null", grant(R"({"deviceId":"d2","signalId":"s2","role":null})"), "unknown"},
      {"peer not an object", grant(R"("d2")"), "unknown"},
      {"peer member of the wrong type", grant(R"({"deviceId":2,"signalId":"s2","role":"c"})"),
       "unknown"},
      {"id null",
       grant(R"({"deviceId":"d2","signalId":"s2","role":"c"})", R"("id":null,"expiresAt":"x",)"),
       "unknown"},
      {"expiry missing", grant(R"({"deviceId":"d2","signalId":"s2","role":"c"})", R"("id":"g",)"),
       "unknown"},
      {"no connection", R"({"type":"connection"})", "unknown"},
      {"connection a list", R"({"type":"connection","connection":[]})", "unknown"},
  };
  for (const auto& tc : cases) {
    auto f = DecodeIncoming(tc.text);
    ASSERT_TRUE(f) << tc.name;
    EXPECT_EQ(f->Type, tc.type) << tc.name;
    EXPECT_EQ(f->RawType, "connection") << tc.name;
  }
  auto f = DecodeIncoming(cases[0].text);
  EXPECT_EQ(f->Grant,
            (ConnectionGrant{
                "g1", "2030-01-01T00:00:00Z", {"d1", "s1", "server"}, {"d2", "s2", "client"}}));
}

TEST(DecodeIncoming, ErrorKeysAndOtherTypes) {
  struct Case {
    const char* text;
    const char* type;
    const char* code;
    const char* connID;
    bool hasConnID;
  };
  const Case cases[] = {
      {R"({"type":"error","error":"peer-offline","connectionId":"c7"})", "error", "peer-offline",
       "c7", true},
      {R"({"type":"error"})", "error", "unknown", "", false},
      {R"({"type":"error","error":5,"connectionId":9})", "error", "unknown", "", false},
      {R"({"type":"error","error":"x","connectionId":""})", "error", "x", "", true},
      {R"({"type":"keys-changed","anything":[1]})", "keys-changed", "", "", false},
      {R"({"type":"hello"})", "unknown", "", "", false},
  };
  for (const auto& tc : cases) {
    auto f = DecodeIncoming(tc.text);
    ASSERT_TRUE(f) << tc.text;
    EXPECT_EQ(f->Type, tc.type) << tc.text;
    EXPECT_EQ(f->ErrorCode, tc.code) << tc.text;
    EXPECT_EQ(f->ConnectionID, tc.connID) << tc.text;
    EXPECT_EQ(f->HasConnID, tc.hasConnID) << tc.text;
  }
  EXPECT_EQ(DecodeIncoming(R"({"type":"hello"})")->RawType, "hello");
}

}  // namespace
}  // namespace halvorn::p2p::signal
