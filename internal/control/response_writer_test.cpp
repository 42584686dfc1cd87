#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

#include "control/control.h"

namespace halvorn::control {
namespace {

std::string inflateRaw(std::string_view packed) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

std::string headOf(const std::string& reply) { return reply.substr(0, reply.find("\r\n\r\n") + 4); }
std::string bodyOf(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

TEST(EncodeResponseTest, StatusLines) {
  struct Case {
    int status;
    std::string line;
  } cases[] = {
      {0, "HTTP/1.1 200 OK\r\n"},
      {200, "HTTP/1.1 200 OK\r\n"},
      {201, "HTTP/1.1 201 OK\r\n"},
      {302, "HTTP/1.1 302 OK\r\n"},
      {400, "HTTP/1.1 400 Bad Request\r\n"},
      {403, "HTTP/1.1 403 Error\r\n"},
      {404, "HTTP/1.1 404 Not Found\r\n"},
      {409, "HTTP/1.1 409 Conflict\r\n"},
      {500, "HTTP/1.1 500 Error\r\n"},
      {501, "HTTP/1.1 501 Not Implemented\r\n"},
  };
  for (const auto& c : cases) {
    std::string reply = EncodeResponse(false, Reply({{"ok", true}}, c.status));
    EXPECT_TRUE(reply.starts_with(c.line)) << reply;
  }
}

TEST(EncodeResponseTest, JsonHeadAndBody) {
  std::string reply = EncodeResponse(false, Reply({{"b", 1}, {"a", "<x>"}}));
  EXPECT_EQ(reply,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 27\r\n"
            "Connection: close\r\n\r\n"
            R"({"b":1,"a":"\u003cx\u003e"})");
}

TEST(EncodeResponseTest, RawBodies) {
  std::string empty = EncodeResponse(false, RawReply(""));
  EXPECT_EQ(empty,
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  std::string typed = EncodeResponse(false, RawReply("hi", "text/plain"));
  EXPECT_NE(typed.find("Content-Type: text/plain\r\n"), std::string::npos);
  EXPECT_EQ(bodyOf(typed), "hi");
}

TEST(EncodeResponseTest, CompressesOnlyAskedAndOver1024Bytes) {
  struct Case {
    bool gzip;
    size_t size;
    bool compressed;
  } cases[] = {{true, 1024, false}, {true, 1025, true}, {false, 5000, false}, {true, 0, false}};
  for (const auto& c : cases) {
    std::string body(c.size, 'x');
    std::string reply = EncodeResponse(c.gzip, RawReply(body));
    std::string head = headOf(reply);
    EXPECT_EQ(head.find("X-Tandrel-Gzip: 1\r\nContent-Length: ") != std::string::npos, c.compressed)
        << head;
    if (c.compressed) {
      EXPECT_EQ(inflateRaw(bodyOf(reply)), body);
      EXPECT_NE(head.find(fmt::format("Content-Length: {}\r\n", bodyOf(reply).size())),
                std::string::npos);
    } else {
      EXPECT_EQ(bodyOf(reply), body);
    }
  }
}

TEST(EncodeResponseTest, UnencodableBodyGives500) {
  std::string reply = EncodeResponse(true, Reply(base::Json(base::Json::value_t::discarded), 200));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 500 Error\r\n"));
  EXPECT_EQ(bodyOf(reply), R"({"error":"response serialization failed"})");
  EXPECT_EQ(bodyOf(reply).size(), 41u);
}

// The server writes large bodies apart from their head; the bytes must be EncodeResponse's,
// on both sides of the size where the two ways part and with a compressed body too.
TEST(WriteResponseTest, SendsTheEncodedReply) {
  struct Case {
    bool gzip;
    Response resp;
  } cases[] = {
      {false, RawReply(std::string(65535, 'a'))},
      {false, RawReply(std::string(65536, 'b'), "text/plain")},
      {false, RawReply(std::string(3 << 20, 'c'))},
      {true, RawReply(std::string(1 << 20, 'd'))},
      {false, Reply({{"data", std::string(100000, 'e')}}, 409)},
      {false, Reply({{"ok", true}})},
  };
  for (const auto& c : cases) {
    auto pair = base::ConnPair();
    ASSERT_TRUE(pair) << pair.error().Message();
    auto& [writer, reader] = *pair;
    std::string got;
    std::thread drain([&] {
      char buf[65536];
      for (;;) {
        auto n = reader.Read(buf);
        if (!n || *n == 0) return;
        got.append(buf, *n);
      }
    });
    EXPECT_TRUE(WriteResponse(writer, c.gzip, c.resp));
    writer.Close();
    drain.join();
    EXPECT_EQ(got, EncodeResponse(c.gzip, c.resp)) << headOf(got);
  }
}

}  // namespace
}  // namespace halvorn::control
