#include <optional>
#include <thread>
#include <vector>

#include "base/splice_platform.h"
#include "base/stream.h"

namespace halvorn::base {
namespace {

// What one direction holds between its source and its destination.
constexpr size_t kSpliceBuffer = 64 * 1024;

enum class InKernel { kCarried, kNotYet, kCannot };

// Carries the direction to its end inside the kernel when both ends are sockets. A Watched source
// gives its wrapped socket only once it holds nothing read ahead.
InKernel copyInKernel(Stream& from, Stream& to, Watched::Through* through) {
  Conn* out = to.WriteSocket();
  if (out == nullptr) return InKernel::kCannot;
  Stream* source = &from;
  if (through) {
    source = through->Direct();
    if (source == nullptr) return InKernel::kNotYet;
  }
  Conn* in = source->ReadSocket();
  if (in == nullptr) return InKernel::kCannot;
  auto end = KernelCopy(*in, *out, kSpliceBuffer);
  if (!end) return InKernel::kCannot;
  if (through && end->read) through->Ended(*end->read);
  return InKernel::kCarried;
}

void copyOneWay(Stream& from, Stream& to) {
  std::optional<Watched::Through> through;
  if (auto* w = dynamic_cast<Watched*>(&from)) through.emplace(*w);
  auto kernel = InKernel::kNotYet;
  std::vector<char> buf;
  while (true) {
    if (kernel == InKernel::kNotYet) {
      kernel = copyInKernel(from, to, through ? &*through : nullptr);
      if (kernel == InKernel::kCarried) break;
    }
    if (buf.empty()) buf.resize(kSpliceBuffer);
    auto n = from.Read(buf);
    if (!n || *n == 0) break;
    if (!writeAll(to, std::string_view(buf.data(), *n)).err) break;
  }
  (void)to.CloseWrite();
}

}  // namespace

void Splice(Stream& a, Stream& b) {
  std::thread back([&] { copyOneWay(b, a); });
  copyOneWay(a, b);
  back.join();
}

}  // namespace halvorn::base
