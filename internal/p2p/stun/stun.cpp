#include "p2p/stun/stun.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "p2p/stun/ip.h"

namespace halvorn::p2p::stun {
namespace {

constexpr size_t kAttrHeaderSize = 4;
constexpr size_t kIntegritySize = 20;
constexpr uint16_t kCookieHigh = kMagicCookie >> 16;

void putU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

void putU32(std::string& out, uint32_t v) {
  putU16(out, static_cast<uint16_t>(v >> 16));
  putU16(out, static_cast<uint16_t>(v & 0xFFFF));
}

uint16_t getU16(std::string_view b, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(b[at]) << 8) |
                               static_cast<uint8_t>(b[at + 1]));
}

uint32_t getU32(std::string_view b, size_t at) {
  return (static_cast<uint32_t>(getU16(b, at)) << 16) | getU16(b, at + 2);
}

size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }

// The cookie followed by the transaction id: what an XOR address is masked with.
std::array<uint8_t, 16> mask(const TxID& txid) {
  std::array<uint8_t, 16> m{};
  for (int i = 0; i < 4; ++i) m[i] = static_cast<uint8_t>(kMagicCookie >> (24 - 8 * i));
  for (size_t i = 0; i < kTxIDSize; ++i) m[4 + i] = txid[i];
  return m;
}

}  // namespace

void Message::Add(uint16_t type, std::string_view value) {
  if (value.size() > kMaxValueSize) value = value.substr(0, kMaxValueSize);
  Attrs.push_back({type, std::string(value)});
}

void Message::AddU32(uint16_t type, uint32_t value) {
  std::string v;
  putU32(v, value);
  Add(type, v);
}

void Message::AddString(uint16_t type, std::string_view text) { Add(type, text); }

bool Message::AddXorAddress(uint16_t type, std::string_view ip, uint16_t port) {
  auto v = XorAddressValue(ip, port, TxID);
  if (!v) return false;
  Add(type, *v);
  return true;
}

std::optional<std::string> Message::Attr(uint16_t type) const {
  for (const auto& a : Attrs) {
    if (a.Type == type) return a.Value;
  }
  return std::nullopt;
}

std::optional<uint32_t> Message::U32(uint16_t type) const {
  auto v = Attr(type);
  if (!v || v->size() < 4) return std::nullopt;
  return getU32(*v, 0);
}

std::string Message::String(uint16_t type) const { return Attr(type).value_or(""); }

std::optional<Address> Message::XorAddress(uint16_t type) const {
  auto v = Attr(type);
  if (!v || v->size() < 8) return std::nullopt;
  uint16_t port = getU16(*v, 2) ^ kCookieHigh;
  auto m = mask(TxID);
  uint8_t family = static_cast<uint8_t>((*v)[1]);
  if (family == 1) {
    std::array<uint8_t, 4> a;
    for (int i = 0; i < 4; ++i) a[i] = static_cast<uint8_t>((*v)[4 + i]) ^ m[i];
    return Address{FormatIP(a.data(), 4), port};
  }
  if (family == 2 && v->size() >= 20) {
    std::array<uint8_t, 16> a;
    for (int i = 0; i < 16; ++i) a[i] = static_cast<uint8_t>((*v)[4 + i]) ^ m[i];
    return Address{FormatIP(a.data(), 16), port};
  }
  return std::nullopt;
}

int Message::ErrorCode() const {
  auto v = Attr(kAttrErrorCode);
  if (!v || v->size() < 4) return 0;
  return (static_cast<uint8_t>((*v)[2]) & 7) * 100 + static_cast<uint8_t>((*v)[3]);
}

std::string Message::Encode() const {
  std::string body;
  for (const auto& a : Attrs) {
    putU16(body, a.Type);
    putU16(body, static_cast<uint16_t>(a.Value.size()));
    body += a.Value;
    body.append(padded(body.size()) - body.size(), '\0');
  }
  std::string out;
  out.reserve(kHeaderSize + body.size());
  putU16(out, Type);
  putU16(out, static_cast<uint16_t>(body.size()));
  putU32(out, kMagicCookie);
  out.append(reinterpret_cast<const char*>(TxID.data()), TxID.size());
  out += body;
  return out;
}

void Message::Sign(std::string_view key) {
  std::string wire = Encode();
  auto length = static_cast<uint16_t>(wire.size() - kHeaderSize + kAttrHeaderSize + kIntegritySize);
  wire[2] = static_cast<char>(length >> 8);
  wire[3] = static_cast<char>(length & 0xFF);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(wire.data()), wire.size(), mac, &macLen);
  Add(kAttrMessageIntegrity, std::string_view(reinterpret_cast<char*>(mac), macLen));
}

Message New(uint16_t type) {
  Message m;
  m.Type = type;
  // The secure random source failing is not something to carry on from: a predictable
  // transaction id would let an off-path sender answer our requests.
  if (RAND_bytes(m.TxID.data(), static_cast<int>(m.TxID.size())) != 1) std::abort();
  return m;
}

std::optional<Message> Decode(std::string_view b) {
  if (b.size() < kHeaderSize) return std::nullopt;
  if ((static_cast<uint8_t>(b[0]) & 0xC0) != 0 || getU32(b, 4) != kMagicCookie) {
    return std::nullopt;
  }
  size_t end = kHeaderSize + getU16(b, 2);
  if (b.size() < end) return std::nullopt;
  Message m;
  m.Type = getU16(b, 0);
  for (size_t i = 0; i < kTxIDSize; ++i) m.TxID[i] = static_cast<uint8_t>(b[8 + i]);
  size_t at = kHeaderSize;
  while (end - at >= kAttrHeaderSize) {
    uint16_t type = getU16(b, at);
    size_t len = getU16(b, at + 2);
    if (len > end - at - kAttrHeaderSize) break;
    m.Attrs.push_back({type, std::string(b.substr(at + kAttrHeaderSize, len))});
    at += kAttrHeaderSize + padded(len);
    if (at > end) break;
  }
  return m;
}

std::optional<std::string> XorAddressValue(std::string_view ip, uint16_t port, const TxID& txid) {
  auto parsed = ParseIP(ip);
  if (!parsed) return std::nullopt;
  bool v4 = parsed->size() == 4;
  auto m = mask(txid);
  std::string v;
  v.push_back('\0');
  v.push_back(v4 ? 1 : 2);
  putU16(v, port ^ kCookieHigh);
  for (size_t i = 0; i < parsed->size(); ++i) {
    v.push_back(static_cast<char>(static_cast<uint8_t>((*parsed)[i]) ^ m[i]));
  }
  return v;
}

std::string LongTermKey(std::string_view user, std::string_view realm, std::string_view password) {
  std::string text;
  text.append(user).append(":").append(realm).append(":").append(password);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), len);
}

std::string HostPort(std::string_view host, int port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]:");
  } else {
    out.append(host).append(":");
  }
  out += std::to_string(port);
  return out;
}

}  // namespace halvorn::p2p::stun
