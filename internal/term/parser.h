// The byte parser: frames the program's output into printable characters, control characters,
// escape sequences, control sequences, OS commands and control strings, and builds the
// pass-through stream from the handler's decisions. It knows nothing of screens.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvorn::term {

// An open sequence longer than this is given up and passed on raw, so one sequence cannot
// make the parser hold more.
inline constexpr std::size_t kMaxSequence = 1048576;

class ParserHandler {
 public:
  virtual ~ParserHandler() = default;
  // A run of bytes 0x20..0x7E.
  virtual void PrintAscii(std::string_view run) = 0;
  virtual void Print(char32_t r) = 0;
  // Characters in order, as Print of each.
  virtual void PrintRun(std::u32string_view run) = 0;
  virtual void Execute(unsigned char c) = 0;
  // Each dispatch returns whether the whole sequence reaches the clients.
  virtual bool EscDispatch(std::string_view intermediates, unsigned char final) = 0;
  virtual bool CsiDispatch(std::string_view body, unsigned char final) = 0;
  virtual bool OscDispatch(std::string_view payload) = 0;
  // type is the byte after ESC that opened the string: 'P', 'X', '^' or '_'.
  virtual bool StringDispatch(unsigned char type, std::string_view payload) = 0;
};

class Parser {
 public:
  explicit Parser(ParserHandler& h) : h_(h) {}

  void Write(std::string_view bytes);
  // The pass-through bytes so far; emptied by the call.
  std::string TakeOutput();

 private:
  enum State {
    kGround,
    kEscape,
    kCsi,
    kOsc,
    kOscEsc,
    kString,
    kStringEsc,
  };

  static const unsigned char* CompleteSequence(const unsigned char* p, const unsigned char* end);
  const unsigned char* DecodeRun(const unsigned char* p, const unsigned char* end);
  void SequenceByte(unsigned char b);
  void EscapeStep(unsigned char b);
  void StartEscape();
  // Ends the open sequence: the whole of it reaches the clients, or only the controls that
  // were executed inside it (so the clients' screens keep step with the model).
  void Finish(bool pass);
  void Discard();
  void OscDone();
  void StrDone();
  void EndStringWithoutTerminator(unsigned char b, bool osc);
  void Utf8Byte(unsigned char b);
  void PrintPending();

  ParserHandler& h_;
  State state_ = kGround;
  std::string seq_;
  std::string controls_;  // C0 controls executed inside the open sequence
  std::string csi_;
  std::string payload_;
  unsigned char strTyp_ = 0;
  std::string inter_;
  unsigned char ubuf_[4] = {};
  int ulen_ = 0;
  int uneed_ = 0;
  std::string out_;
};

}  // namespace halvorn::term
