// The settings store: one JSON object in settings.json, each value kept as its raw JSON text
// and decoded only when asked for. A changed file (by hand or by another process) is re-read
// at the next access; every Set rewrites the file atomically through settings.json.tmp.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "settings/keys.h"

namespace halvorn::settings {

class Store {
 public:
  explicit Store(std::string path);

  // Decodes the key's value into *dst: true when the key exists and its JSON type fits T
  // (an integer type takes only JSON integers in its range, a string only a JSON string).
  template <typename T>
  bool Get(std::string_view key, T* dst);

  // Stores the JSON encoding of `value` (none deletes the key) and saves the file. A failed
  // save keeps the change in memory and returns the error.
  base::Status Set(std::string_view key, std::optional<base::Json> value);
  base::Status Remove(std::string_view key) { return Set(key, std::nullopt); }

  // A JSON integer, or a JSON string holding a decimal integer; else `def`.
  long long Int(std::string_view key, long long def);
  bool Bool(std::string_view key);
  std::string String(std::string_view key);
  // TANDREL_HALVORN_SSH_PORT when it is a decimal integer, else Int("sshPort", 2223).
  int SSHPortValue();

 private:
  // The file as last read or written; a file that differs in any of these is read again.
  struct Stamp {
    std::int64_t mtimeNs = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::optional<std::string> raw(std::string_view key);
  void load();
  base::Status save();
  static std::optional<Stamp> statFile(const std::string& path);

  const std::string path_;
  // Guards the members below; held over reading and writing the file, so that a change is one
  // whole read, edit and write within the process.
  std::mutex mu_;
  std::optional<std::map<std::string, std::string>> values_;
  std::optional<Stamp> stamp_;
  // The file on disk failed to parse: its bytes go to settings.json.bad before it is replaced.
  std::optional<std::string> unparsed_;
};

// The process's store on the data folder's settings.json.
Store& Default();

template <typename T>
bool Get(std::string_view key, T* dst) {
  return Default().Get(key, dst);
}
base::Status Set(std::string_view key, std::optional<base::Json> value);
base::Status Remove(std::string_view key);
long long Int(std::string_view key, long long def);
bool Bool(std::string_view key);
std::string String(std::string_view key);
int SSHPortValue();

template <typename T>
bool Store::Get(std::string_view key, T* dst) {
  std::optional<std::string> text = raw(key);
  if (!text) return false;
  bool ok = false;
  base::Json j = base::ParseJSON(*text, &ok);
  if (!ok) return false;
  if constexpr (std::same_as<T, bool>) {
    if (!j.is_boolean()) return false;
  } else if constexpr (std::integral<T>) {
    if (!j.is_number_integer()) return false;
    if (j.is_number_unsigned()) {
      if (j.get<unsigned long long>() >
          static_cast<unsigned long long>(std::numeric_limits<T>::max())) {
        return false;
      }
    } else {
      long long v = j.get<long long>();
      if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
          (v > 0 && static_cast<unsigned long long>(v) >
                        static_cast<unsigned long long>(std::numeric_limits<T>::max()))) {
        return false;
      }
    }
  } else if constexpr (std::floating_point<T>) {
    if (!j.is_number()) return false;
  } else if constexpr (std::same_as<T, std::string>) {
    if (!j.is_string()) return false;
  } else if constexpr (std::same_as<T, base::Json>) {
    *dst = std::move(j);
    return true;
  }
  try {
    *dst = j.get<T>();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace halvorn::settings
