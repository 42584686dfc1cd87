// Signalling between peers: connection candidates and their priority, the frames this device
// sends on the device channel, the grants the control plane hands out, and the typed decoding
// of every frame that arrives. No state, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"

namespace halvorn::p2p::signal {

// The largest frame this device sends, in bytes of JSON.
inline constexpr size_t kMaxFrameBytes = 4096;

// "signal frame too large (N bytes)"; returned errors wrap it.
extern const base::Error ErrFrameTooLarge;

// One address a peer may be reached at.
struct Candidate {
  std::string Kind;   // "host", "srflx", "port-mapped" or "relay"
  std::string Proto;  // "tcp" or "udp"
  std::string IP;
  int Port = 0;
  std::int64_t Prio = 0;
  std::optional<std::int64_t> TTL;  // seconds; relay candidates carry the relay's lifetime

  bool operator==(const Candidate&) const = default;
};

constexpr auto describe(base::RecordOf<Candidate>) {
  return base::Record("Candidate", base::Field("kind", &Candidate::Kind),
                      base::Field("proto", &Candidate::Proto), base::Field("ip", &Candidate::IP),
                      base::Field("port", &Candidate::Port), base::Field("prio", &Candidate::Prio),
                      base::Field("ttl", &Candidate::TTL));
}

// The body of a signalling frame. An absent candidate list and an empty one are told apart.
struct Payload {
  int V = 1;
  std::optional<std::vector<signal::Candidate>> Candidates;
  std::optional<signal::Candidate> Candidate;
  std::optional<std::string> Note;
  // Set by our own ends only: the framing they speak on relayed legs (the relay listener's
  // kLegFraming). Other peers leave it out and get the raw stream.
  std::optional<std::string> Legs;

  bool operator==(const Payload&) const = default;
};

constexpr auto describe(base::RecordOf<Payload>) {
  return base::Record("Payload", base::Field("v", &Payload::V),
                      base::Field("candidates", &Payload::Candidates),
                      base::Field("candidate", &Payload::Candidate),
                      base::Field("note", &Payload::Note), base::Field("legs", &Payload::Legs));
}

// A frame this device sends; it carries no "type".
struct OutgoingFrame {
  std::string ConnectionID;
  std::int64_t Seq = 0;
  std::string Kind;  // "offer", "answer" or "candidate"
  signal::Payload Payload;
};

constexpr auto describe(base::RecordOf<OutgoingFrame>) {
  return base::Record("OutgoingFrame", base::Field("connectionId", &OutgoingFrame::ConnectionID),
                      base::Field("seq", &OutgoingFrame::Seq),
                      base::Field("kind", &OutgoingFrame::Kind),
                      base::Field("payload", &OutgoingFrame::Payload));
}

// One side of a grant.
struct GrantPeer {
  std::string DeviceID;
  std::string SignalID;
  std::string Role;

  bool operator==(const GrantPeer&) const = default;
};

constexpr auto describe(base::RecordOf<GrantPeer>) {
  return base::Record("GrantPeer", base::Field("deviceId", &GrantPeer::DeviceID),
                      base::Field("signalId", &GrantPeer::SignalID),
                      base::Field("role", &GrantPeer::Role));
}

// The control plane's permission for two devices to connect.
struct ConnectionGrant {
  std::string ID;
  std::string ExpiresAt;
  GrantPeer Self;
  GrantPeer Peer;

  bool operator==(const ConnectionGrant&) const = default;
};

constexpr auto describe(base::RecordOf<ConnectionGrant>) {
  return base::Record("ConnectionGrant", base::Field("id", &ConnectionGrant::ID),
                      base::Field("expiresAt", &ConnectionGrant::ExpiresAt),
                      base::Field("self", &ConnectionGrant::Self),
                      base::Field("peer", &ConnectionGrant::Peer));
}

// A decoded frame from the device channel; Type says which members mean something.
struct IncomingFrame {
  std::string Type;  // "signal", "connection", "error", "keys-changed" or "unknown"
  std::string RawType;
  std::string ConnectionID;  // signal and error frames
  std::int64_t Seq = 0;      // signal frames
  std::string Kind;          // signal frames
  std::string From;          // signal frames
  signal::Payload Payload;   // signal frames
  ConnectionGrant Grant;     // connection frames
  std::string ErrorCode;     // error frames
  bool HasConnID = false;    // an error frame named a connection
};

// A candidate whose Prio is DefaultPriority of its kind, protocol and address.
Candidate NewCandidate(std::string kind, std::string proto, std::string ip, int port,
                       std::optional<std::int64_t> ttl = std::nullopt);
// type preference x 65536 + protocol preference x 256 + 16 for an address text with ":".
std::int64_t DefaultPriority(std::string_view kind, std::string_view proto, std::string_view ip);
// kind|proto|ip|port|prio|ttl, an absent ttl written "-".
std::string Key(const Candidate& c);
// Candidates followed by Candidate when present.
std::vector<Candidate> All(const Payload& p);

// The frame as compact JSON; ErrFrameTooLarge past kMaxFrameBytes.
base::Result<std::string> Encode(const OutgoingFrame& f);
// Null when the frame is to be dropped (not a JSON object, or no string "type"); every other
// frame decodes, malformed ones as Type "unknown".
std::optional<IncomingFrame> DecodeIncoming(std::string_view text);

}  // namespace halvorn::p2p::signal
