#include "panes/wire/protocol.h"

#include <gtest/gtest.h>

#include <cstring>

namespace halvorn::panes {
namespace {

using base::Json;

class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string data, size_t piece = 1 << 30)
      : data_(std::move(data)), piece_(piece) {}
  base::Result<size_t> ReadSome(std::span<char> buf) override {
    size_t n = std::min({buf.size(), data_.size() - pos_, piece_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
  size_t piece_;
};

Request op(const char* name, int64_t version = 0, int64_t index = 0) {
  Request r;
  r.op = name;
  r.version = version;
  r.index = index;
  return r;
}

TEST(RequestEncoding, LeavesOutZeroValuesButKeepsGivenFalsePassive) {
  struct Case {
    const char* name;
    Request req;
    const char* want;
  };
  Request refresh = op("refresh-client");
  refresh.cols = 80;
  refresh.rows = 24;
  refresh.passive = false;
  refresh.id = "client-1";
  Request capture = op("capture");
  capture.capture = Json::object();
  Request buffer = op("set-buffer");
  buffer.name = "b";
  buffer.data = std::string("\x00\xff", 2);
  const Case cases[] = {
      {"index 0 travels as an absent key", op("get"), R"({"op":"get"})"},
      {"index and version", op("hello", 1, 3), R"({"op":"hello","version":1,"index":3})"},
      {"explicit false passive is written", refresh,
       R"({"op":"refresh-client","cols":80,"rows":24,"passive":false,"id":"client-1"})"},
      {"empty capture object is sent", capture, R"({"op":"capture","capture":{}})"},
      {"bytes as padded base64", buffer, R"({"op":"set-buffer","name":"b","data":"AP8="})"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeRequest(c.req), c.want) << c.name;
}

TEST(RequestDecoding, AbsentAndNullKeysReadAsZeroAndUnknownKeysAreIgnored) {
  auto r = decodeRequest(R"({"op":"paste","text":null,"bogus":[1,2],"raw":true,"passive":false})"
                         "\n");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->op, "paste");
  EXPECT_EQ(r->text, "");
  EXPECT_TRUE(r->raw);
  EXPECT_EQ(r->index, 0);
  ASSERT_TRUE(r->passive.has_value());
  EXPECT_FALSE(*r->passive);
  EXPECT_FALSE(r->newWindow.has_value());

  auto absent = decodeRequest(R"({"op":"refresh-client"})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->passive.has_value());
}

TEST(RequestDecoding, RefusesWhatIsNotARequestObject) {
  const char* bad[] = {
      "",
      "   \n",
      "not json\n",
      "[1,2]\n",
      "42\n",
      R"({"op":5})",
      R"({"op":"get","index":1.5})",
      R"({"op":"get","index":"3"})",
      R"({"op":"get","index":18446744073709551615})",
      R"({"op":"send-keys","keys":["a",1]})",
      R"({"op":"set-buffer","data":"not base64!"})",
      R"({"op":"set-buffer","data":"AP9="})",
      R"({"op":"new-window","newWindow":[]})",
      R"({"op":"list","includeHidden":"yes"})",
      "{\"op\":\"get\"",
  };
  for (const char* line : bad) {
    auto r = decodeRequest(line);
    EXPECT_FALSE(r) << "accepted: " << line;
    if (!r) {
      EXPECT_FALSE(r.error().Message().empty());
    }
  }
}

TEST(RequestDecoding, MessagesNameTheFirstBadField) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"op\"", "invalid JSON"},
      {"[1]", "json: cannot unmarshal array into value of type request"},
      {"null", "json: cannot unmarshal null into value of type request"},
      {R"({"op":5,"index":"x"})",
       "json: cannot unmarshal number into field request.op of type string"},
      {R"({"op":"get","index":1.5})",
       "json: cannot unmarshal number into field request.index of type int64"},
      {R"({"op":"send-keys","keys":["a",1]})",
       "json: cannot unmarshal number into field request.keys of type string"},
      {R"({"op":"set-buffer","data":"AP9="})", "illegal base64 data in field request.data"},
      {R"({"op":"set-buffer","data":7})",
       "json: cannot unmarshal number into field request.data of type []byte"},
      {R"({"op":"refresh-client","passive":"no"})",
       "json: cannot unmarshal string into field request.passive of type bool"},
      {R"({"op":"new-window","newWindow":[]})",
       "json: cannot unmarshal array into field request.newWindow of type object"},
  };
  for (const auto& [line, want] : cases) {
    auto r = decodeRequest(line);
    ASSERT_FALSE(r) << line;
    EXPECT_EQ(r.error().Message(), want) << line;
  }
}

TEST(RequestDecoding, InvalidUTF8BecomesReplacementCharacters) {
  auto r = decodeRequest("{\"op\":\"paste\",\"text\":\"a\xff\x62\"}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text,
            "a\xef\xbf\xbd"
            "b");
}

TEST(RequestCodec, RoundTripKeepsEveryField) {
  Request r = op("paste-buffer", 1, 7);
  r.includeHidden = true;
  r.key = "k";
  r.value = "v";
  r.keys = {"C-c", "Enter"};
  r.literal = r.bracketed = r.raw = r.del = r.force = true;
  r.text = "hi\n";
  r.name = "buffer0";
  r.data = std::string("\x01\x02\x03\x04", 4);
  r.cols = 120;
  r.rows = 40;
  r.passive = true;
  r.id = "client-3";
  r.session = "s";
  r.newWindow = Json{{"name", "w"}};
  r.capture = Json{{"join", true}};
  r.attach = Json{{"index", 2}, {"cols", 80}, {"rows", 24}};
  auto back = decodeRequest(encodeRequest(r));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(encodeRequest(*back), encodeRequest(r));
  EXPECT_TRUE(back->del);
  EXPECT_EQ(back->data, r.data);
  EXPECT_EQ(back->keys, r.keys);
}

TEST(Response, EncodesTheFourForms) {
  using Outcome = base::Result<std::optional<Json>>;
  EXPECT_EQ(encodeResponse(Outcome(std::nullopt)), R"({"ok":true})");
  EXPECT_EQ(encodeResponse(Outcome(Json(3))), R"({"ok":true,"result":3})");
  // A structured result is written as the reply document would have it, escapes included.
  Json list = Json::array({Json{{"index", 0}, {"title", "a <b> & \"c\""}, {"alive", true}},
                           Json{{"index", 1}, {"cwd", "/x\u00e9"}, {"exitCode", nullptr}}});
  Response doc;
  doc.ok = true;
  doc.result = list;
  EXPECT_EQ(encodeResponse(Outcome(list)), base::WriteJSON(base::ToJson(doc)));
  auto back = decodeResponse(encodeResponse(Outcome(list)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->result, list);
  EXPECT_EQ(encodeResponse(Outcome(std::unexpected(NoWindow(9)))),
            R"({"ok":false,"error":"can't find window: 9","code":"nowindow"})");
  EXPECT_EQ(encodeResponse(Outcome(std::unexpected(base::Error("pane host has 2 windows")))),
            R"({"ok":false,"error":"pane host has 2 windows"})");
}

Response reply(std::string error, std::string code) {
  Response r;
  r.error = std::move(error);
  r.code = std::move(code);
  return r;
}

TEST(ErrorCodes, MapSentinelsThroughWrappingBothWays) {
  struct Case {
    base::Error err;
    const char* code;
    const base::Error* sentinel;
  };
  const Case cases[] = {
      {NoWindow(9), "nowindow", &ErrNoWindow},
      {NoBuffer("x").Wrap("paste"), "nobuffer", &ErrNoBuffer},
      {NoClient("client-2"), "noclient", &ErrNoClient},
      {ErrExited, "exited", &ErrExited},
      {base::Error("other"), "", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codeFor(c.err), c.code) << c.err.Message();
    auto back = errorFromReply(reply(c.err.Message(), c.code));
    EXPECT_EQ(back.Message(), c.err.Message());
    for (const auto* s : {&ErrNoWindow, &ErrNoBuffer, &ErrNoClient, &ErrExited}) {
      EXPECT_EQ(back.Is(*s), s == c.sentinel) << c.err.Message() << " vs " << s->Message();
    }
  }
  EXPECT_FALSE(errorFromReply(reply("x", "mystery")).Is(ErrNoWindow));
}

TEST(ResponseDecoding, AcceptsRepliesAndRefusesOtherShapes) {
  auto r = decodeResponse(R"({"ok":true,"result":{"a":1}})"
                          "\n");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
  ASSERT_TRUE(r->result);
  EXPECT_EQ((*r->result)["a"], 1);
  auto nul = decodeResponse(R"({"ok":true,"result":null})");
  ASSERT_TRUE(nul);
  EXPECT_FALSE(nul->result);
  for (const char* bad : {"", "[]", R"({"ok":"yes"})", R"({"ok":false,"error":3})", "{"}) {
    EXPECT_FALSE(decodeResponse(bad)) << bad;
  }
}

TEST(ResponseDecoding, MessagesNameTheBadField) {
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "json: reply is not an object"},
      {R"({"ok":"yes"})", "json: cannot unmarshal string into field response.ok of type bool"},
      {R"({"ok":false,"error":3})",
       "json: cannot unmarshal number into field response.error of type string"},
      {R"({"ok":false,"code":[]})",
       "json: cannot unmarshal array into field response.code of type string"},
  };
  for (const auto& [line, want] : cases) {
    auto r = decodeResponse(line);
    ASSERT_FALSE(r) << line;
    EXPECT_EQ(r.error().Message(), want) << line;
  }
  auto any = decodeResponse(R"({"ok":true,"result":"text","extra":1})");
  ASSERT_TRUE(any);
  EXPECT_EQ(any->result, Json("text"));
}

TEST(ResponseDecoding, TextResultsReadAsTheParserReadsThem) {
  using Outcome = base::Result<std::optional<Json>>;
  // Written straight into the line: the bytes the document form gives.
  for (const std::string text :
       {"", "a<b> & \"c\"\n\t\x01", "caf\xc3\xa9\xe2\x80\xa8", "bad \xff"}) {
    Response r;
    r.ok = true;
    r.result = Json(text);
    std::string line = encodeResponse(Outcome(Json(text)));
    EXPECT_EQ(line, base::WriteJSON(base::ToJson(r))) << text;
    auto back = decodeResponse(line + "\n");
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(back->result, base::ParseJSON(line)["result"]) << line;
  }
  // Lines of that start: a lone text read straight out, anything else judged by the parser.
  const std::pair<const char*, std::optional<Json>> cases[] = {
      {R"({"ok":true,"result":"a","code":"x"})", Json("a")},
      {R"({"ok":true,"result":"a\u0041"})", Json("aA")},
      {R"({"ok":true,"result":"a\q"})", std::nullopt},
      {R"({"ok":true,"result":"a"} x)", std::nullopt},
  };
  for (const auto& [line, want] : cases) {
    auto r = decodeResponse(line);
    EXPECT_EQ(r.has_value(), want.has_value()) << line;
    if (r && want) {
      EXPECT_EQ(r->result, *want) << line;
    }
  }
}

TEST(ReadLine, SplitsBackToBackLinesAcrossRefills) {
  StringSource src("{\"op\":\"hello\"}\n{\"op\":\"list\"}\ntail", 3);
  BufReader r(src, 8);
  auto a = readLine(r);
  auto b = readLine(r);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, "{\"op\":\"hello\"}\n");
  EXPECT_EQ(*b, "{\"op\":\"list\"}\n");
  auto c = readLine(r);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(ErrEOF)) << "a last line without a line feed is not served";
}

TEST(ReadLine, RefusesALineOverTheLimit) {
  StringSource src(std::string(100, 'a') + "\n");
  BufReader r(src, 16);
  auto line = r.ReadLine(50);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().Message(), "request too long");
  StringSource ok(std::string(40, 'a') + "\n");
  BufReader r2(ok, 16);
  EXPECT_TRUE(r2.ReadLine(50));
}

TEST(Frames, LimitsAndTruncation) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    const char* err;
  };
  std::string header1M = encodeFrame('d', std::string(maxFrameBytes, 'z'));
  std::string over;
  over += 'd';
  over += std::string("\x00\x10\x00\x01", 4);  // 1,048,577
  const Case cases[] = {
      {"exactly 1 MiB is accepted", header1M, true, ""},
      {"one byte more is refused", over, false, "frame too large (1048577)"},
      {"zero length is legal", encodeFrame('r', ""), true, ""},
      {"cut inside the header", std::string("d\x00\x00", 3), false, "unexpected EOF"},
      {"cut inside the payload", encodeFrame('d', "hello").substr(0, 7), false, "unexpected EOF"},
      {"clean end", "", false, "EOF"},
  };
  for (const auto& c : cases) {
    StringSource src(c.bytes, 4096);
    BufReader r(src);
    auto f = readFrame(r);
    EXPECT_EQ(f.has_value(), c.ok) << c.name;
    if (!f) {
      EXPECT_EQ(f.error().Message(), c.err) << c.name;
    }
  }
}

// Taking frames off a buffer: a cut frame is left whole for later, the limit is readFrame's.
TEST(Frames, TakeFrameTakesOnlyWholeFrames) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* kind;  // of the frame taken; null for none
    size_t left;       // bytes left in the buffer
    const char* err;
  };
  std::string over;
  over += 'd';
  over += std::string("\x00\x10\x00\x01", 4);
  const std::string two = encodeFrame('d', "ab") + encodeFrame('r', encodeSize(1, 2));
  const Case cases[] = {
      {"exactly 1 MiB", encodeFrame('d', std::string(maxFrameBytes, 'z')), "d", 0, nullptr},
      {"one byte more", over, nullptr, 5, "frame too large (1048577)"},
      {"zero length", encodeFrame('r', ""), "r", 0, nullptr},
      {"cut inside the header", std::string("d\x00\x00", 3), nullptr, 3, nullptr},
      {"cut inside the payload", encodeFrame('d', "hello").substr(0, 7), nullptr, 7, nullptr},
      {"empty", "", nullptr, 0, nullptr},
      {"two frames: the first", two, "d", 13, nullptr},
  };
  for (const auto& c : cases) {
    std::string_view buf(c.bytes);
    auto f = takeFrame(buf);
    EXPECT_EQ(buf.size(), c.left) << c.name;
    if (c.err != nullptr) {
      ASSERT_FALSE(f) << c.name;
      EXPECT_EQ(f.error().Message(), c.err) << c.name;
      continue;
    }
    ASSERT_TRUE(f) << c.name;
    ASSERT_EQ(f->has_value(), c.kind != nullptr) << c.name;
    if (*f) {
      EXPECT_EQ(std::string(1, (*f)->kind), c.kind) << c.name;
      EXPECT_EQ((*f)->payload.size() + 5, c.bytes.size() - c.left) << c.name;
    }
  }
}

TEST(Frames, LineBytesAfterTheAttachLineStayInTheReader) {
  std::string stream = "{\"op\":\"attach\"}\n" + encodeFrame('d', "ab") +
                       encodeFrame('r', encodeSize(120, 40)) + encodeFrame('x', encodeExitCode(-2));
  StringSource src(stream);
  BufReader r(src);
  ASSERT_TRUE(readLine(r));
  auto d = readFrame(r);
  auto rs = readFrame(r);
  auto x = readFrame(r);
  ASSERT_TRUE(d && rs && x);
  EXPECT_EQ(d->kind, 'd');
  EXPECT_EQ(d->payload, "ab");
  EXPECT_EQ(decodeSize(rs->payload), std::make_pair(120u, 40u));
  EXPECT_EQ(decodeExitCode(x->payload), -2);
}

TEST(Frames, AJsonLineAfterAttachReadsAsAFrameHeader) {
  StringSource src("{\"op\":\"list\"}\n");
  BufReader r(src);
  auto f = readFrame(r);
  // '{' is the kind; "\"op\"" is read as a length far over the limit.
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Message(), "frame too large (577728546)");
}

}  // namespace
}  // namespace halvorn::panes
