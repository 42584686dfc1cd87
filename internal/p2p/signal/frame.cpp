#include <cmath>

#include "p2p/signal/signal.h"

namespace halvorn::p2p::signal {

const base::Error ErrFrameTooLarge = base::Error::Sentinel("signal frame too large");

base::Result<std::string> Encode(const OutgoingFrame& f) {
  std::string text = base::WriteJSON(base::ToJson(f));
  if (text.size() > kMaxFrameBytes) {
    return base::Fail(
        ErrFrameTooLarge.WrapAs(fmt::format("signal frame too large ({} bytes)", text.size())));
  }
  return text;
}

namespace {

const base::Json* member(const base::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const std::string* stringMember(const base::Json& obj, const char* key) {
  const base::Json* m = member(obj, key);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// A JSON number without a fractional part (3.0 counts), within 64 bits.
std::optional<std::int64_t> integralNumber(const base::Json* m) {
  if (!m) return std::nullopt;
  if (m->is_number_integer()) {
    if (m->is_number_unsigned() &&
        m->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return m->get<std::int64_t>();
  }
  if (!m->is_number_float()) return std::nullopt;
  double d = m->get<double>();
  // 2^63 is the first double past the 64-bit range.
  if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
      d >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(d);
}

bool presentNotNull(const base::Json& obj, const char* key) {
  const base::Json* m = member(obj, key);
  return m && !m->is_null();
}

bool completePeer(const base::Json& grant, const char* side) {
  const base::Json* peer = member(grant, side);
  if (!peer || !peer->is_object()) return false;
  return presentNotNull(*peer, "deviceId") && presentNotNull(*peer, "signalId") &&
         presentNotNull(*peer, "role");
}

void decodeError(const base::Json& obj, IncomingFrame& f) {
  f.Type = "error";
  const std::string* code = stringMember(obj, "error");
  f.ErrorCode = code ? *code : "unknown";
  if (const std::string* id = stringMember(obj, "connectionId")) {
    f.ConnectionID = *id;
    f.HasConnID = true;
  }
}

void decodeSignal(const base::Json& obj, IncomingFrame& f) {
  const std::string* id = stringMember(obj, "connectionId");
  const std::string* kind = stringMember(obj, "kind");
  const std::string* from = stringMember(obj, "from");
  std::optional<std::int64_t> seq = integralNumber(member(obj, "seq"));
  if (!id || !kind || !from || !seq ||
      (*kind != "offer" && *kind != "answer" && *kind != "candidate")) {
    f.Type = "unknown";
    return;
  }
  f.Type = "signal";
  f.ConnectionID = *id;
  f.Seq = *seq;
  f.Kind = *kind;
  f.From = *from;
  // Anything but a payload object that decodes leaves the bare version.
  if (const base::Json* p = member(obj, "payload"); p && p->is_object()) {
    Payload decoded;
    if (base::FromJson(*p, decoded)) f.Payload = std::move(decoded);
  }
}

void decodeConnection(const base::Json& obj, IncomingFrame& f) {
  f.Type = "unknown";
  const base::Json* g = member(obj, "connection");
  if (!g || !g->is_object()) return;
  ConnectionGrant grant;
  if (!base::FromJson(*g, grant)) return;
  if (!presentNotNull(*g, "id") || !presentNotNull(*g, "expiresAt") || !completePeer(*g, "self") ||
      !completePeer(*g, "peer")) {
    return;
  }
  f.Type = "connection";
  f.Grant = std::move(grant);
}

}  // namespace

std::optional<IncomingFrame> DecodeIncoming(std::string_view text) {
  bool ok = false;
  base::Json obj = base::ParseJSON(text, &ok);
  if (!ok || !obj.is_object()) return std::nullopt;
  const std::string* type = stringMember(obj, "type");
  if (!type) return std::nullopt;

  IncomingFrame f;
  f.RawType = *type;
  if (*type == "error") {
    decodeError(obj, f);
  } else if (*type == "signal") {
    decodeSignal(obj, f);
  } else if (*type == "connection") {
    decodeConnection(obj, f);
  } else if (*type == "keys-changed") {
    f.Type = "keys-changed";
  } else {
    f.Type = "unknown";
  }
  return f;
}

}  // namespace halvorn::p2p::signal
