// Errors as values: a message, an optional cause and code, and comparable sentinels.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace halvorn::base {

class Error {
 public:
  // A fresh error whose identity is its own (never equal to a sentinel).
  explicit Error(std::string message, int code = 0);

  // A sentinel: errors wrapped around it answer Is(sentinel) with true.
  static Error Sentinel(std::string message, int code = 0);

  // "context: cause", keeping this error as the cause so Is() still finds its sentinels.
  Error Wrap(std::string_view context) const;
  // An error with its own text that still wraps this one, for forms such as "%w: %d"
  // where the cause's text is not at the end.
  Error WrapAs(std::string message) const;

  const std::string& Message() const { return message_; }
  const char* what() const { return message_.c_str(); }
  int Code() const { return code_; }
  // The innermost error (the one that was wrapped first).
  const Error& Root() const;
  const Error* Cause() const { return cause_.get(); }

  // True when this error or one it wraps is `target` (same sentinel identity).
  bool Is(const Error& target) const;

  friend bool operator==(const Error& a, const Error& b) { return a.identity_ == b.identity_; }

 private:
  Error(std::string message, int code, std::shared_ptr<const int> identity,
        std::shared_ptr<const Error> cause);

  std::string message_;
  int code_ = 0;
  std::shared_ptr<const int> identity_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return Fail(Error(fmt::format(format, std::forward<Args>(args)...)));
}

template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// An error from errno: "context: strerror(err)", with the errno as code.
Error ErrnoError(std::string_view context, int err);

}  // namespace halvorn::base

template <>
struct fmt::formatter<halvorn::base::Error> : fmt::formatter<std::string_view> {
  auto format(const halvorn::base::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
