// A minimal STUN message codec: header with the magic cookie, padded attributes, XOR
// addresses, MESSAGE-INTEGRITY and the long-term credential key. No transport, no state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorn::p2p::stun {

constexpr uint32_t kMagicCookie = 0x2112A442;
constexpr size_t kHeaderSize = 20;
constexpr size_t kTxIDSize = 12;
// The length field holds 16 bits, so no value or message body is longer.
constexpr size_t kMaxValueSize = 0xFFFF;

// Attribute types the codec itself reads or writes.
constexpr uint16_t kAttrMessageIntegrity = 0x0008;
constexpr uint16_t kAttrErrorCode = 0x0009;
constexpr uint16_t kAttrXorPeerAddress = 0x0012;
constexpr uint16_t kAttrXorRelayedAddress = 0x0016;
constexpr uint16_t kAttrXorMappedAddress = 0x0020;

using TxID = std::array<uint8_t, kTxIDSize>;

struct Attr {
  uint16_t Type = 0;
  std::string Value;  // without padding; a copy, never a view into the input
};

struct Address {
  std::string ip;
  uint16_t port = 0;
  friend bool operator==(const Address&, const Address&) = default;
};

struct Message {
  uint16_t Type = 0;
  stun::TxID TxID{};
  std::vector<stun::Attr> Attrs;  // wire order; a type may repeat

  void Add(uint16_t type, std::string_view value);
  void AddU32(uint16_t type, uint32_t value);
  void AddString(uint16_t type, std::string_view text);
  // False, and nothing added, when `ip` is not an IP address.
  bool AddXorAddress(uint16_t type, std::string_view ip, uint16_t port);

  // The value of the first attribute of that type.
  std::optional<std::string> Attr(uint16_t type) const;
  // Its first 4 bytes, big-endian; nothing when absent or shorter.
  std::optional<uint32_t> U32(uint16_t type) const;
  // Its value as text, empty when absent.
  std::string String(uint16_t type) const;
  std::optional<Address> XorAddress(uint16_t type) const;
  // The ERROR-CODE number, 0 when absent or shorter than 4 bytes.
  int ErrorCode() const;

  bool IsSuccess() const { return (Type & 0x0110) == 0x0100; }
  bool IsIndication() const { return (Type & 0x0110) == 0x0010; }

  std::string Encode() const;
  // Appends MESSAGE-INTEGRITY keyed with `key`; it must be the last attribute added.
  void Sign(std::string_view key);
};

// A message of `type` with a fresh random transaction id.
Message New(uint16_t type);

// The message in `bytes`, or nothing when they are not a STUN message.
std::optional<Message> Decode(std::string_view bytes);

// The XOR address value for ip:port under `txid`; nothing when `ip` does not parse.
std::optional<std::string> XorAddressValue(std::string_view ip, uint16_t port, const TxID& txid);

// MD5(user ":" realm ":" password), 16 bytes.
std::string LongTermKey(std::string_view user, std::string_view realm, std::string_view password);

// "host:port", or "[host]:port" when the host holds a colon.
std::string HostPort(std::string_view host, int port);

}  // namespace halvorn::p2p::stun
