#include "png.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace halvorn::tray {
namespace {

uint32_t read32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

TEST(EncodePNG, ChunksCarryTheRowsBack) {
  std::string rgba =
      "\xff\x00\x00\xff"
      "\x00\xff\x00\x80"
      "\x00\x00\xff\x00"
      "\x10\x20\x30\x40"
      "\x01\x02\x03\x04"
      "\x05\x06\x07\x08";
  rgba.resize(24);
  std::string png = EncodePNG(3, 2, rgba);
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  size_t at = 8;
  std::string idat, types;
  while (at < png.size()) {
    uint32_t len = read32(png, at);
    std::string type = png.substr(at + 4, 4), data = png.substr(at + 8, len);
    std::string body = png.substr(at + 4, 4 + len);
    EXPECT_EQ(read32(png, at + 8 + len),
              crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())))
        << type;
    if (type == "IHDR") {
      EXPECT_EQ(read32(data, 0), 3u);
      EXPECT_EQ(read32(data, 4), 2u);
      EXPECT_EQ(data.substr(8), std::string("\x08\x06\x00\x00\x00", 5));
    }
    if (type == "IDAT") idat += data;
    types += type + " ";
    at += 12 + len;
  }
  EXPECT_EQ(types, "IHDR IDAT IEND ");
  std::string raw(2 * 13, '\0');
  uLongf size = raw.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &size,
                       reinterpret_cast<const Bytef*>(idat.data()), uLong(idat.size())),
            Z_OK);
  EXPECT_EQ(raw,
            std::string(1, '\0') + rgba.substr(0, 12) + std::string(1, '\0') + rgba.substr(12));
}

}  // namespace
}  // namespace halvorn::tray
