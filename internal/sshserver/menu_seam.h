// What a session offers the window menu, and the menu's entry point. The window menu library
// brings its own declaration of both; this one stands until it joins.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "panes/client.h"
#include "sshserver/sshserver.h"

namespace halvorn::sshserver {

class MenuSession {
 public:
  virtual ~MenuSession() = default;
  virtual base::Result<size_t> ReadInput(std::span<char> buf) = 0;  // 0 at end of input
  virtual base::Status WriteOutput(std::string_view data) = 0;      // carried to the conn thread
  virtual std::pair<int64_t, int64_t> Size() = 0;                   // under the session lock
  // Stores (or, with null, clears) the attachment that window changes resize; returns the size
  // current when it was stored.
  virtual std::pair<int64_t, int64_t> SetAttachment(std::shared_ptr<panes::Attachment> att) = 0;
};

// Runs the menu on the session until it ends; the session's exit status.
int runMenu(MenuSession& s, const PanesConnector& panes, const std::string& hostName);

}  // namespace halvorn::sshserver
