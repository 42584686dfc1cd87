// The decisions of the hook reporter and the settings documents, as plain functions of their
// inputs, so that tests and fuzzers reach them without files, environment or a daemon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "hooks/hooks.h"
#include "vpath/vpath.h"

namespace halvorn::hooks {

inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kWorking = "working";
inline constexpr std::string_view kNeedsInput = "needsInput";
inline constexpr std::string_view kPQSave = "pq-save";
inline constexpr std::string_view kPQClear = "pq-clear";

// A hook's input is a small JSON object; past this many bytes it is not read, so a runaway
// writer cannot make the reporter hold unbounded memory.
inline constexpr std::size_t kInputLimit = 8u << 20;

// claude-settings.json and claude-mcp.json for the program copy at `exe`.
base::SortedJson SettingsDocument(std::string_view exe);
base::SortedJson MCPDocument(std::string_view exe);
std::string HookCommandFor(std::string_view exe, std::string_view event);

// The hook input as a JSON object; anything that is not one gives an empty object.
base::Json ParseInput(std::string_view raw);
// The input's string value under `key`; "" when absent or of another type.
std::string StringField(const base::Json& input, std::string_view key);

// The state to report for `event`, or none when the event reports nothing (a notification of
// a kind that needs no attention).
std::optional<std::string> ReportedState(std::string_view event, const base::Json& input);

Report BuildReport(std::int64_t window, std::string_view pane, std::string state,
                   const base::Json& input, const vpath::Mapper& mapper);

// TANDREL_WINDOW as a window index; none when absent or not a decimal number.
std::optional<std::int64_t> ParseWindow(const char* value);

// The virtual folder the hook runs for: the input's "cwd" when given, else `processCwd`, in
// its virtual form when it has one.
std::string HookFolder(const base::Json& input, std::string_view processCwd,
                       const vpath::Mapper& mapper);

// PQFile and the pin file's name and content, for a given product folder.
std::string PQFileIn(std::string_view tandrelHome, std::string_view folder);
std::string PinFileIn(std::string_view tandrelHome, std::int64_t window);
std::string PinContent(const vpath::Mapper& mapper, std::string_view transcript,
                       std::string_view pane);

}  // namespace halvorn::hooks
