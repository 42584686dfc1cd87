// The user options that are not window options, kept in tmux-options.json in the data folder,
// and the values of tmux's built-in options on this server.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::shims {

// Where an option command reads and writes.
enum class OptionScope { window, session, global };

// The session and global maps, as tmux-options.json holds them.
struct OptionMaps {
  std::map<std::string, std::string> Session;
  std::map<std::string, std::string> Global;
};

class OptionStore {
 public:
  // The maps, loaded from the file on first use.
  OptionMaps& maps();
  // Applies `change` to the file under an exclusive lock: the file is read again, changed and
  // replaced before the lock is released, so concurrent runs keep each other's options. An
  // error from `change` leaves the file as it was and is returned.
  base::Status change(const std::function<base::Status(OptionMaps&)>& change);

 private:
  std::unique_ptr<OptionMaps> loaded_;
};

// The path of tmux-options.json in the data folder.
std::string optFile();

// The value tmux's built-in option `name` has on this server; null for any other name.
std::optional<std::string_view> optionDefault(std::string_view name);
struct OptionDefaultRow {
  std::string_view name;
  std::string_view value;
};
std::span<const OptionDefaultRow> optionDefaults();

}  // namespace halvorn::shims
