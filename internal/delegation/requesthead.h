// The top-level id and method of a JSON object that comes in pieces too long to gather: what the
// shim needs to answer a request it will not send.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvorn::delegation {

class RequestHead {
 public:
  // Ids and method names are short; a longer one cannot be answered and its line is dropped.
  static constexpr size_t kMaxValue = 4096;

  // The next bytes of the text.
  void feed(std::string_view piece);
  // The raw id when the text is one JSON object with a string `method` and an `id`, the last
  // of each as Message keeps them. Only the object's outline is checked, not every value in it.
  std::optional<std::string> requestID() const;

 private:
  enum class At { start, firstKey, key, colon, value, inValue, next, end, bad };
  // A member value kept for the answer; `whole` when it was there and no longer than kMaxValue.
  struct Kept {
    bool whole = false;
    std::string raw;
  };

  size_t inString(std::string_view s, size_t i);
  void structure(char c);
  void beginKey(char c);
  void keep(std::string_view bytes);
  void finishValue();

  At at_ = At::start;
  size_t depth_ = 0;  // open containers inside the member value
  bool inString_ = false;
  bool escaped_ = false;
  std::string key_;  // the raw key being read, quotes included
  bool keyWhole_ = true;
  Kept* target_ = nullptr;  // where the value being read goes, when it is kept
  Kept value_;
  Kept id_, method_;
};

}  // namespace halvorn::delegation
