// A PNG encoder for screenshots on Windows (Linux encodes through gdk-pixbuf).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvorn::tray {

// The PNG file of an 8-bit RGBA image, `rgba` holding width × height × 4 bytes, rows top down.
std::string EncodePNG(int width, int height, std::string_view rgba);

}  // namespace halvorn::tray
