// ParseHostPort of any text: a value or nothing; a host never longer than the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "p2p/turn/urls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view url(reinterpret_cast<const char*>(data), size);
  auto hp = halvorn::p2p::turn::ParseHostPort(url);
  if (hp && (hp->Host.size() > size || hp->Port < 0)) __builtin_trap();
  (void)halvorn::p2p::turn::PreferredRelayEndpoint({std::string(url)});
  (void)halvorn::p2p::turn::StunEndpointsPerHost({std::string(url), std::string(url)});
  return 0;
}
