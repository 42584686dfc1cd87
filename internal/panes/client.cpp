#include "panes/client.h"

#include <fmt/format.h>

namespace halvorn::panes {

const base::Error ErrNoWindow = base::Error::Sentinel("can't find window");
const base::Error ErrNoBuffer = base::Error::Sentinel("no buffer");
const base::Error ErrNoClient = base::Error::Sentinel("can't find client");
const base::Error ErrExited = base::Error::Sentinel("window's program has exited");

base::Error NoWindow(int64_t index) {
  return ErrNoWindow.WrapAs(fmt::format("{}: {}", ErrNoWindow.Message(), index));
}

base::Error NoBuffer(std::string_view name) {
  return ErrNoBuffer.WrapAs(fmt::format("{} {}", ErrNoBuffer.Message(), name));
}

base::Error NoClient(std::string_view name) {
  return ErrNoClient.WrapAs(fmt::format("{}: {}", ErrNoClient.Message(), name));
}

}  // namespace halvorn::panes
