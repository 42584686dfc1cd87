#include "p2p/turn/leg.h"

#include <algorithm>
#include <vector>

#include "logx/logx.h"

namespace halvorn::p2p::turn {
namespace {

constexpr size_t kHeader = 5;
constexpr size_t kReadChunk = kLegMaxFrame + kHeader;

void putU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

uint64_t getBE(std::string_view b) {
  uint64_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

std::string u64Bytes(uint64_t v) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
  return out;
}

// The payload length each control frame must have; data frames may have up to kLegMaxFrame.
bool lengthFits(LegFrame type, size_t n) {
  switch (type) {
    case LegFrame::Data:
      return n > 0 && n <= kLegMaxFrame;
    case LegFrame::Window:
      return n == 4;
    case LegFrame::End:
      return n == 8;
    case LegFrame::EndAck:
    case LegFrame::Done:
      return n == 0;
  }
  return false;
}

}  // namespace

std::shared_ptr<FramedLeg> FramedLeg::New(std::shared_ptr<net::Conn> inner, std::string label,
                                          bool logBreaks) {
  std::shared_ptr<FramedLeg> leg(new FramedLeg(std::move(inner), std::move(label), logBreaks));
  leg->reader_ = std::jthread([raw = leg.get()] { raw->readLoop(); });
  return leg;
}

FramedLeg::FramedLeg(std::shared_ptr<net::Conn> inner, std::string label, bool logBreaks)
    : inner_(std::move(inner)), label_(std::move(label)), logBreaks_(logBreaks) {}

FramedLeg::~FramedLeg() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
  inner_->Close();
}

uint64_t FramedLeg::BytesSent() {
  std::lock_guard lk(mu_);
  return sent_;
}

uint64_t FramedLeg::BytesReceived() {
  std::lock_guard lk(mu_);
  return received_;
}

void FramedLeg::broke(std::unique_lock<std::mutex>& lk, const base::Error& why) {
  if (broken_ || closed_) return;
  broken_ = base::Errorf("relayed leg {} broken after {} bytes sent, {} received: {}", label_,
                         sent_, received_, why.Message());
  auto line = broken_->Message();
  cv_.notify_all();
  lk.unlock();
  if (logBreaks_) logx::Printf("p2p: {}", line);
  // The other direction must not wait for a peer that is gone.
  inner_->Close();
  lk.lock();
}

void FramedLeg::readLoop() {
  std::vector<char> chunk(kReadChunk);
  std::string pending;
  while (true) {
    auto n = inner_->Read(chunk);
    std::unique_lock lk(mu_);
    if (!n || *n == 0) {
      if (closed_ || (gotEnd_ && gotEndAck_)) {
        // A clean end both ways: the relay's close of the connection carries nothing more.
        gotDone_ = true;
        cv_.notify_all();
        return;
      }
      broke(lk, n ? base::Error("the connection ended without an end of stream") : n.error());
      return;
    }
    lk.unlock();
    pending.append(chunk.data(), *n);
    size_t at = 0;
    while (pending.size() - at >= kHeader) {
      auto type = static_cast<LegFrame>(pending[at]);
      size_t len = getBE(std::string_view(pending).substr(at + 1, 4));
      if (!lengthFits(type, len)) {
        lk.lock();
        broke(lk, base::Errorf("bad frame (type {}, {} bytes)", static_cast<int>(type), len));
        return;
      }
      if (pending.size() - at - kHeader < len) break;
      if (!onFrame(type, std::string_view(pending).substr(at + kHeader, len))) return;
      at += kHeader + len;
    }
    pending.erase(0, at);
  }
}

bool FramedLeg::onFrame(LegFrame type, std::string_view payload) {
  std::unique_lock lk(mu_);
  switch (type) {
    case LegFrame::Data:
      if (gotEnd_ || unread_.size() + payload.size() > kLegWindow) {
        broke(lk, base::Error("the other side sent past its window or its end"));
        return false;
      }
      unread_.insert(unread_.end(), payload.begin(), payload.end());
      received_ += payload.size();
      break;
    case LegFrame::Window:
      credit_ += getBE(payload);
      break;
    case LegFrame::End: {
      uint64_t total = getBE(payload);
      if (gotEnd_ || total != received_) {
        broke(lk, base::Errorf("the other side announced {} bytes at its end", total));
        return false;
      }
      gotEnd_ = true;
      cv_.notify_all();
      lk.unlock();
      sendControl(LegFrame::EndAck, {});
      lk.lock();
      break;
    }
    case LegFrame::EndAck:
      if (!sentEnd_) {
        broke(lk, base::Error("an end acknowledged before it was sent"));
        return false;
      }
      gotEndAck_ = true;
      break;
    case LegFrame::Done:
      gotDone_ = true;
      break;
  }
  cv_.notify_all();
  maybeDone(lk);
  return true;
}

void FramedLeg::maybeDone(std::unique_lock<std::mutex>& lk) {
  if (sentDone_ || !gotEnd_ || !sentEnd_ || !gotEndAck_) return;
  sentDone_ = true;
  lk.unlock();
  sendControl(LegFrame::Done, {});
  lk.lock();
}

base::Status FramedLeg::sendFrame(LegFrame type, std::string_view payload) {
  std::string frame;
  frame.reserve(kHeader + payload.size());
  frame.push_back(static_cast<char>(type));
  putU32(frame, static_cast<uint32_t>(payload.size()));
  frame.append(payload);
  std::lock_guard wl(writeMu_);
  auto r = inner_->Write(frame);
  if (r.status) return {};
  // Part of a frame on the wire leaves the framing unknown: nothing more can follow it.
  if (r.n > 0) inner_->Close();
  return base::Fail(r.status.error());
}

void FramedLeg::sendControl(LegFrame type, std::string_view payload) {
  auto st = sendFrame(type, payload);
  if (st) return;
  std::unique_lock lk(mu_);
  broke(lk, st.error());
}

base::Result<size_t> FramedLeg::Read(std::span<char> buf) {
  std::unique_lock lk(mu_);
  auto ready = [&] { return !unread_.empty() || gotEnd_ || broken_ || closed_; };
  if (readDeadline_) {
    if (!cv_.wait_until(lk, *readDeadline_, ready)) return base::Fail(base::ErrTimeout);
  } else {
    cv_.wait(lk, ready);
  }
  if (unread_.empty()) {
    if (gotEnd_) return size_t{0};
    if (broken_) return base::Fail(*broken_);
    return base::Fail(base::ErrClosed);
  }
  size_t n = std::min(buf.size(), unread_.size());
  std::copy_n(unread_.begin(), n, buf.begin());
  unread_.erase(unread_.begin(), unread_.begin() + static_cast<std::ptrdiff_t>(n));
  readSinceAck_ += n;
  if (readSinceAck_ >= kLegAckEvery && !gotEnd_) {
    std::string more;
    putU32(more, static_cast<uint32_t>(readSinceAck_));
    readSinceAck_ = 0;
    lk.unlock();
    sendControl(LegFrame::Window, more);
  }
  return n;
}

net::WriteResult FramedLeg::Write(std::string_view data) {
  net::WriteResult r;
  while (r.n < data.size()) {
    size_t take;
    {
      std::unique_lock lk(mu_);
      auto ready = [&] { return credit_ > 0 || broken_ || closed_ || sentEnd_; };
      if (writeDeadline_) {
        if (!cv_.wait_until(lk, *writeDeadline_, ready)) {
          r.status = base::Fail(base::ErrTimeout);
          return r;
        }
      } else {
        cv_.wait(lk, ready);
      }
      if (broken_) {
        r.status = base::Fail(*broken_);
        return r;
      }
      if (closed_ || sentEnd_) {
        r.status = base::Fail(base::ErrClosed);
        return r;
      }
      take = std::min<uint64_t>({data.size() - r.n, credit_, kLegMaxFrame});
      credit_ -= take;
      sent_ += take;
    }
    auto st = sendFrame(LegFrame::Data, data.substr(r.n, take));
    if (!st) {
      std::unique_lock lk(mu_);
      broke(lk, st.error());
      r.status = base::Fail(broken_ ? *broken_ : st.error());
      return r;
    }
    r.n += take;
  }
  return r;
}

base::Status FramedLeg::CloseWrite() {
  uint64_t total;
  {
    std::lock_guard lk(mu_);
    if (broken_) return base::Fail(*broken_);
    if (closed_) return base::Fail(base::ErrClosed);
    if (sentEnd_) return {};
    sentEnd_ = true;
    total = sent_;
  }
  auto st = sendFrame(LegFrame::End, u64Bytes(total));
  std::unique_lock lk(mu_);
  if (!st) {
    broke(lk, st.error());
    return base::Fail(broken_ ? *broken_ : st.error());
  }
  maybeDone(lk);
  return {};
}

void FramedLeg::Close() {
  {
    std::unique_lock lk(mu_);
    if (closed_) return;
    if (gotEnd_ && sentEnd_ && !broken_) {
      cv_.wait_for(lk, kLegCloseLinger, [&] { return gotDone_ || broken_.has_value(); });
    }
    closed_ = true;
  }
  cv_.notify_all();
  inner_->Close();
}

void FramedLeg::SetReadDeadline(net::Deadline d) {
  {
    std::lock_guard lk(mu_);
    readDeadline_ = d;
  }
  cv_.notify_all();
}

void FramedLeg::SetWriteDeadline(net::Deadline d) {
  {
    std::lock_guard lk(mu_);
    writeDeadline_ = d;
  }
  cv_.notify_all();
  inner_->SetWriteDeadline(d);
}

}  // namespace halvorn::p2p::turn
