#include <fmt/format.h>

#include "base/strings.h"
#include "hooks/files.h"
#include "hooks/plan.h"
#include "paths/paths.h"

namespace halvorn::hooks {
namespace {

// Both hold raw hook input or paths of the user's conversations; nothing else reads them.
constexpr unsigned kPrivateFileMode = 0600;

}  // namespace

std::string PQFileIn(std::string_view tandrelHome, std::string_view folder) {
  std::string name = base::ReplaceAll(base::ReplaceAll(folder, ".", "-"), "/", "-");
  return std::string(tandrelHome) + "/pq-" + name + ".json";
}

std::string PinFileIn(std::string_view tandrelHome, std::int64_t window) {
  return fmt::format("{}/transcript-{}.path", tandrelHome, window);
}

std::string PinContent(const vpath::Mapper& mapper, std::string_view transcript,
                       std::string_view pane) {
  return mapper.MapValueForBash(transcript) + "\n" + std::string(pane) + " \n";
}

std::string PQFile(std::string_view folder) { return PQFileIn(paths::TandrelHome(), folder); }

void PinTranscript(std::int64_t window, std::string_view pane, std::string_view transcript) {
  std::string dir = paths::TandrelHome();
  if (!paths::MakePrivateDir(dir)) return;
  (void)replaceFile(PinFileIn(dir, window), PinContent(vpath::Default(), transcript, pane),
                    kPrivateFileMode);
}

// Used by Run: the pending-question file of a folder, written in place or removed.
void savePendingQuestion(std::string_view folder, std::string_view raw) {
  std::string dir = paths::TandrelHome();
  if (!paths::MakePrivateDir(dir)) return;
  (void)writeFile(PQFileIn(dir, folder), raw, kPrivateFileMode);
}

void clearPendingQuestion(std::string_view folder) { (void)removeFile(PQFile(folder)); }

}  // namespace halvorn::hooks
