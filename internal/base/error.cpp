#include "base/error.h"

#include <system_error>

namespace halvorn::base {

Error::Error(std::string message, int code)
    : Error(std::move(message), code, std::make_shared<const int>(0), nullptr) {}

Error::Error(std::string message, int code, std::shared_ptr<const int> identity,
             std::shared_ptr<const Error> cause)
    : message_(std::move(message)),
      code_(code),
      identity_(std::move(identity)),
      cause_(std::move(cause)) {}

Error Error::Sentinel(std::string message, int code) { return Error(std::move(message), code); }

Error Error::Wrap(std::string_view context) const {
  std::string text;
  text.reserve(context.size() + 2 + message_.size());
  text.append(context).append(": ").append(message_);
  return Error(std::move(text), code_, std::make_shared<const int>(0),
               std::make_shared<const Error>(*this));
}

Error Error::WrapAs(std::string message) const {
  return Error(std::move(message), code_, std::make_shared<const int>(0),
               std::make_shared<const Error>(*this));
}

const Error& Error::Root() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->identity_ == target.identity_) return true;
  }
  return false;
}

Error ErrnoError(std::string_view context, int err) {
  std::string text = std::generic_category().message(err);
  if (context.empty()) return Error(text, err);
  return Error(fmt::format("{}: {}", context, text), err);
}

}  // namespace halvorn::base
