// The stream between our own two ends of a relayed connection (the dialling broker and the
// relay listener), framed so that the end of each direction and the flow of bytes are carried in
// band. The relay server ends a relayed TCP connection in both directions on the first FIN it
// sees and stalls a direction when both run full, so neither a FIN nor unbounded bytes in flight
// may cross it: each side announces the end of its writing with its byte count, acknowledges the
// other's, and closes only once both sides have all they were sent; at most kLegWindow bytes
// are unread in each direction. Peers that do not offer this in signalling get the raw stream.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "p2p/net/net.h"

namespace halvorn::p2p::turn {

// The word both ends put in signalling when they speak this framing on relayed legs.
inline constexpr std::string_view kLegFraming = "framed/1";

// Bytes one side may send before the other acknowledges reading them; also the most a
// receiver ever holds unread.
inline constexpr uint32_t kLegWindow = 512 * 1024;
// The largest data frame's payload.
inline constexpr uint32_t kLegMaxFrame = 64 * 1024;
// A receiver acknowledges once it has read this much.
inline constexpr uint32_t kLegAckEvery = kLegWindow / 4;
// After a clean end both ways, how long Close waits for the other side to confirm it has all.
inline constexpr auto kLegCloseLinger = std::chrono::seconds(10);

// Wire: a 1-byte frame type, a 4-byte big-endian payload length, the payload.
enum class LegFrame : uint8_t {
  Data = 1,    // stream bytes
  Window = 2,  // 4 bytes: more bytes read by the sender of this frame
  End = 3,     // 8 bytes: the sender writes no more; the total it wrote
  EndAck = 4,  // the sender read the other's End and every byte before it
  Done = 5,    // the sender has the other's End and EndAck: it needs nothing more
};

// A framed leg over `inner`. `label` names the leg and its peer in the one log line written
// when it breaks (with `logBreaks`; the relay listener logs its legs itself).
class FramedLeg final : public net::Conn, public net::CloseWriter {
 public:
  static std::shared_ptr<FramedLeg> New(std::shared_ptr<net::Conn> inner, std::string label,
                                        bool logBreaks);
  ~FramedLeg() override;

  // 0 only after the other side's End with every byte it announced; a leg that ends any other
  // way is an error.
  base::Result<size_t> Read(std::span<char> buf) override;
  net::WriteResult Write(std::string_view data) override;
  // Sends End; reading goes on.
  base::Status CloseWrite() override;
  // After a clean end both ways, waits (at most kLegCloseLinger) for the other side to confirm;
  // otherwise closes at once.
  void Close() override;
  void SetReadDeadline(net::Deadline d) override;
  void SetWriteDeadline(net::Deadline d) override;
  void SetContext(const base::Context& ctx) override { inner_->SetContext(ctx); }
  Conn* Inner() override { return inner_.get(); }
  net::Addr LocalAddr() const override { return inner_->LocalAddr(); }
  net::Addr RemoteAddr() const override { return inner_->RemoteAddr(); }

  uint64_t BytesSent();
  uint64_t BytesReceived();

 private:
  FramedLeg(std::shared_ptr<net::Conn> inner, std::string label, bool logBreaks);
  void readLoop();
  // Handles one whole frame from the reader; false on a protocol fault.
  bool onFrame(LegFrame type, std::string_view payload);
  base::Status sendFrame(LegFrame type, std::string_view payload);
  void sendControl(LegFrame type, std::string_view payload);
  void maybeDone(std::unique_lock<std::mutex>& lk);
  void broke(std::unique_lock<std::mutex>& lk, const base::Error& why);

  const std::shared_ptr<net::Conn> inner_;
  const std::string label_;
  const bool logBreaks_;
  std::mutex writeMu_;  // one frame at a time on the wire; taken after mu_ is released

  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::deque<char> unread_;
  uint64_t received_ = 0;  // data bytes taken off the wire
  uint64_t sent_ = 0;      // data bytes put on the wire
  uint64_t credit_ = kLegWindow;
  uint64_t readSinceAck_ = 0;  // read by the caller since the last Window frame
  bool gotEnd_ = false, sentEnd_ = false, gotEndAck_ = false, sentDone_ = false;
  bool gotDone_ = false, closed_ = false;
  std::optional<base::Error> broken_;
  net::Deadline readDeadline_, writeDeadline_;
  std::jthread reader_;
};

}  // namespace halvorn::p2p::turn
