// What the shims' tests share besides the pane host (panes/fake_test.h): windows, screens and
// clients as the tests build them, string streams, the tests' private data folder.
#pragma once

#include <string>
#include <vector>

#include "panes/client.h"
#include "panes/fake_test.h"
#include "shims/stream.h"

namespace halvorn::shims {

// A visible window whose ids follow its index ("@<i>", "%<i>").
panes::Window window(int64_t index, std::string name, bool active = false);

panes::Screen screen(int64_t height, int64_t cursorX, int64_t cursorY, bool cursorVisible,
                     bool altScreen);
panes::ClientInfo clientInfo(std::string id, std::string flags = "", std::string tty = "",
                             std::string session = "", base::SysTime activity = {});

class StringOutput : public Output {
 public:
  std::string text;
  int writes = 0;
  base::Status Write(std::string_view bytes) override {
    text += bytes;
    ++writes;
    return {};
  }
};

class EmptyInput : public Input {
 public:
  base::Result<size_t> Read(std::span<char>) override { return 0; }
};

// The private data folder every test of this package works in (set before first use).
const std::string& testDataDir();

}  // namespace halvorn::shims
