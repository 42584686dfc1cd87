#include "term/parser.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace halvorn::term {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1A;
constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bytes needed by a UTF-8 lead byte, or 0 when it leads nothing.
int LeadLength(unsigned char b) {
  if (b >= 0xC0 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF7) return 4;
  return 0;
}

// By the top five bits of a lead byte: the length of its character, 0 for a continuation byte
// or a byte that leads nothing.
constexpr unsigned char kLengthByTop5[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                             0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 3, 3, 4, 0};
// By length: which of the three bytes after the lead must be continuations, the lead's value
// bits, the shift that drops the bytes past the character, and the least value (lower ones
// are overlong).
constexpr unsigned kContinuationsNeeded[5] = {0, 0, 1, 3, 7};
constexpr char32_t kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
constexpr int kDecodeShift[5] = {0, 18, 12, 6, 0};
constexpr char32_t kMinValue[5] = {0, 0, 0x80, 0x800, 0x10000};

// Decodes a framed character; overlong forms, surrogates and values past U+10FFFF give U+FFFD.
char32_t Decode(const unsigned char* p, int n) {
  char32_t v;
  char32_t min;
  switch (n) {
    case 2:
      v = p[0] & 0x1F;
      min = 0x80;
      break;
    case 3:
      v = p[0] & 0x0F;
      min = 0x800;
      break;
    default:
      v = p[0] & 0x07;
      min = 0x10000;
      break;
  }
  for (int i = 1; i < n; ++i) v = (v << 6) | (p[i] & 0x3F);
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return kReplacement;
  return v;
}

// The end of the run of bytes in kLow..kHigh (a range below 0x80) from p, eight bytes at a
// time: printable text and the parameters of control sequences come in runs whose length
// varies from one to the next, so a loop over single bytes would mispredict its exit.
template <unsigned char kLow, unsigned char kHigh>
const unsigned char* RangeRunEnd(const unsigned char* p, const unsigned char* end) {
  static_assert(kLow <= kHigh && kHigh < 0x80);
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kTop = 0x8080808080808080;
    while (end - p >= 8) {
      std::uint64_t x;
      std::memcpy(&x, p, 8);
      std::uint64_t low = x & ~kTop;  // each byte's low seven bits; no sum below carries out
      std::uint64_t atLeastLow = (low + (0x80 - kLow) * kOnes) & kTop;
      std::uint64_t aboveHigh = (low + (0x7F - kHigh) * kOnes) & kTop;
      std::uint64_t bad = ~(atLeastLow & ~aboveHigh & ~x) & kTop;
      if (bad != 0) return p + std::countr_zero(bad) / 8;
      p += 8;
    }
  }
  while (p < end && *p >= kLow && *p <= kHigh) ++p;
  return p;
}

// The end of the run of printable ASCII (0x20..0x7E) from p.
const unsigned char* AsciiRunEnd(const unsigned char* p, const unsigned char* end) {
  return RangeRunEnd<0x20, 0x7E>(p, end);
}

// Sequences longer than this take the byte-by-byte path.
constexpr std::ptrdiff_t kInPlaceLimit = 256;

}  // namespace

// For ESC at p: the final byte of the escape sequence or control sequence that the buffer
// holds whole and without controls, or nullptr when the byte-by-byte path must take it.
const unsigned char* Parser::CompleteSequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char* limit = end - p > kInPlaceLimit ? p + kInPlaceLimit : end;
  const unsigned char* q = p + 1;
  if (q < limit && *q == '[') {
    // Parameter bytes (0x30..0x3F) and intermediates (0x20..0x2F), then the final byte.
    q = RangeRunEnd<0x20, 0x3F>(q + 1, limit);
    return q < limit && *q >= 0x40 && *q <= 0x7E ? q : nullptr;
  }
  while (q < limit && *q >= 0x20 && *q <= 0x2F) ++q;
  if (q >= limit || *q < 0x30 || *q > 0x7E) return nullptr;
  if (q == p + 1 && (*q == '[' || *q == ']' || *q == 'P' || *q == 'X' || *q == '^' || *q == '_')) {
    return nullptr;
  }
  return q;
}

// Decodes the whole characters from p on (UTF-8 and printable ASCII, stopping at anything
// else or at a character the buffer does not hold whole) and prints them in batches.
const unsigned char* Parser::DecodeRun(const unsigned char* p, const unsigned char* end) {
  constexpr int kBatch = 256;
  char32_t batch[kBatch];
  int n = 0;
  // While four bytes are left, a character is framed and decoded without a branch on its
  // length: text mixing scripts, marks and emoji changes length every few characters, which
  // branches would mispredict. The only branch is the one that leaves the run.
  while (end - p >= 4) {
    unsigned b = p[0];
    unsigned len = kLengthByTop5[b >> 3];
    unsigned cont = static_cast<unsigned>(IsContinuation(p[1])) |
                    (static_cast<unsigned>(IsContinuation(p[2])) << 1) |
                    (static_cast<unsigned>(IsContinuation(p[3])) << 2);
    unsigned need = kContinuationsNeeded[len];
    bool printable = b - 0x20 < 0x5F;
    if ((len == 0) | ((cont & need) != need) | ((len == 1) & !printable)) break;
    char32_t v = ((static_cast<char32_t>(b) & kLeadMask[len]) << 18) |
                 (static_cast<char32_t>(p[1] & 0x3F) << 12) |
                 (static_cast<char32_t>(p[2] & 0x3F) << 6) | (p[3] & 0x3Fu);
    v >>= kDecodeShift[len];
    bool invalid = (v < kMinValue[len]) | (v > 0x10FFFF) | ((v >= 0xD800) & (v <= 0xDFFF));
    batch[n++] = invalid ? kReplacement : v;
    p += len;
    if (n == kBatch) {
      h_.PrintRun(std::u32string_view(batch, n));
      n = 0;
    }
  }
  while (p < end) {
    unsigned char b = *p;
    std::ptrdiff_t left = end - p;
    if (b >= 0x20 && b < 0x7F) {
      batch[n++] = b;
      ++p;
    } else if (b >= 0xE0 && b <= 0xEF && left >= 3 && IsContinuation(p[1]) &&
               IsContinuation(p[2])) {
      // Three bytes, the most common length outside ASCII (CJK, most symbols), decoded inline.
      char32_t v = (static_cast<char32_t>(b & 0x0F) << 12) |
                   (static_cast<char32_t>(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      batch[n++] = (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF)) ? kReplacement : v;
      p += 3;
    } else {
      int need = LeadLength(b);
      if (need == 0 || left < need) break;
      bool whole = true;
      for (int i = 1; i < need; ++i) whole = whole && IsContinuation(p[i]);
      if (!whole) break;
      batch[n++] = Decode(p, need);
      p += need;
    }
    if (n == kBatch) {
      h_.PrintRun(std::u32string_view(batch, n));
      n = 0;
    }
  }
  if (n > 0) h_.PrintRun(std::u32string_view(batch, n));
  return p;
}

std::string Parser::TakeOutput() {
  std::string r;
  r.swap(out_);
  return r;
}

void Parser::PrintPending() {
  uneed_ = 0;
  ulen_ = 0;
  h_.Print(kReplacement);
}

void Parser::Utf8Byte(unsigned char b) {
  ubuf_[ulen_++] = b;
  if (ulen_ == uneed_) {
    char32_t r = Decode(ubuf_, ulen_);
    uneed_ = 0;
    ulen_ = 0;
    h_.Print(r);
  }
}

void Parser::Write(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* end = p + bytes.size();
  out_.reserve(out_.size() + bytes.size());
  // Every ground byte reaches the clients; they are appended in runs.
  const unsigned char* ground = p;
  while (p < end) {
    if (state_ != kGround) {
      SequenceByte(*p++);
      if (state_ == kGround) ground = p;
      continue;
    }
    unsigned char b = *p;
    if (uneed_ > 0) {
      if (IsContinuation(b)) {
        Utf8Byte(b);
        ++p;
        continue;
      }
      PrintPending();
    }
    if (b >= 0x20 && b < 0x7F) {
      const unsigned char* q = AsciiRunEnd(p + 1, end);
      h_.PrintAscii(std::string_view(reinterpret_cast<const char*>(p), q - p));
      p = q;
      continue;
    }
    if (b == kEsc) {
      // A whole escape or control sequence in the buffer is dispatched in place: a passed one
      // stays part of the ground run, a withheld one splits it.
      if (const unsigned char* q = CompleteSequence(p, end)) {
        auto text = [](const unsigned char* a, const unsigned char* z) {
          return std::string_view(reinterpret_cast<const char*>(a), z - a);
        };
        bool pass =
            p[1] == '[' ? h_.CsiDispatch(text(p + 2, q), *q) : h_.EscDispatch(text(p + 1, q), *q);
        if (!pass) {
          out_.append(reinterpret_cast<const char*>(ground), p - ground);
          ground = q + 1;
        }
        p = q + 1;
        continue;
      }
      out_.append(reinterpret_cast<const char*>(ground), p - ground);
      ++p;
      StartEscape();
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      h_.Execute(b);
      ++p;
      continue;
    }
    int need = LeadLength(b);
    if (need == 0) {
      h_.Print(kReplacement);
      ++p;
      continue;
    }
    if (const unsigned char* q = DecodeRun(p, end); q != p) {
      p = q;
      continue;
    }
    ubuf_[0] = b;
    ulen_ = 1;
    uneed_ = need;
    ++p;
  }
  if (state_ == kGround) out_.append(reinterpret_cast<const char*>(ground), p - ground);
}

void Parser::StartEscape() {
  state_ = kEscape;
  seq_.assign(1, static_cast<char>(kEsc));
  inter_.clear();
  controls_.clear();
}

void Parser::Finish(bool pass) {
  out_ += pass ? seq_ : controls_;
  seq_.clear();
  controls_.clear();
}

void Parser::Discard() {
  out_ += controls_;
  StartEscape();
}

void Parser::SequenceByte(unsigned char b) {
  seq_ += static_cast<char>(b);
  if (seq_.size() > kMaxSequence) {
    out_ += seq_;
    seq_.clear();
    controls_.clear();
    state_ = kGround;
    return;
  }
  switch (state_) {
    case kEscape:
      EscapeStep(b);
      return;
    case kCsi:
      if (b == kEsc) {
        Discard();
      } else if (b == kCan || b == kSub) {
        state_ = kGround;
        Finish(true);
      } else if (b < 0x20) {
        h_.Execute(b);
        controls_ += static_cast<char>(b);
      } else if (b >= 0x40 && b <= 0x7E) {
        state_ = kGround;
        Finish(h_.CsiDispatch(csi_, b));
      } else {
        csi_ += static_cast<char>(b);
      }
      return;
    case kOsc:
      if (b == kBel) {
        OscDone();
      } else if (b == kCan || b == kSub) {
        state_ = kGround;
        Finish(true);
      } else if (b == kEsc) {
        state_ = kOscEsc;
      } else {
        payload_ += static_cast<char>(b);
      }
      return;
    case kString:
      if (b == kBel && strTyp_ == 'P') {
        payload_ += static_cast<char>(b);
      } else if (b == kBel) {
        StrDone();
      } else if (b == kCan || b == kSub) {
        state_ = kGround;
        Finish(true);
      } else if (b == kEsc) {
        state_ = kStringEsc;
      } else {
        payload_ += static_cast<char>(b);
      }
      return;
    case kOscEsc:
    case kStringEsc:
      if (b == '\\') {
        if (state_ == kOscEsc) {
          OscDone();
        } else {
          StrDone();
        }
      } else {
        EndStringWithoutTerminator(b, state_ == kOscEsc);
      }
      return;
    case kGround:
      return;
  }
}

void Parser::EscapeStep(unsigned char b) {
  if (b >= 0x20 && b <= 0x2F) {
    inter_ += static_cast<char>(b);
  } else if (b == kCan || b == kSub) {
    state_ = kGround;
    Finish(true);
  } else if (b == kEsc) {
    Discard();
  } else if (b < 0x20) {
    h_.Execute(b);
    controls_ += static_cast<char>(b);
  } else if (inter_.empty() && (b == 'P' || b == 'X' || b == '^' || b == '_')) {
    state_ = kString;
    strTyp_ = b;
    payload_.clear();
  } else if (inter_.empty() && b == '[') {
    state_ = kCsi;
    csi_.clear();
  } else if (inter_.empty() && b == ']') {
    state_ = kOsc;
    payload_.clear();
  } else {
    state_ = kGround;
    Finish(h_.EscDispatch(inter_, b));
  }
}

void Parser::OscDone() {
  state_ = kGround;
  Finish(h_.OscDispatch(payload_));
}

void Parser::StrDone() {
  state_ = kGround;
  Finish(h_.StringDispatch(strTyp_, payload_));
}

// ESC followed by another byte ends an OS command or control string as if terminated; the
// two bytes then start a new escape sequence.
void Parser::EndStringWithoutTerminator(unsigned char b, bool osc) {
  seq_.resize(seq_.size() - 2);
  if (osc) {
    OscDone();
  } else {
    StrDone();
  }
  StartEscape();
  seq_ += static_cast<char>(b);
  EscapeStep(b);
}

}  // namespace halvorn::term
