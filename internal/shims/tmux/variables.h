// The variables the formats know, answered from the pane host view, the caller's window and the
// option store.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/timefmt.h"
#include "shims/tmux/format.h"
#include "shims/tmux/options.h"
#include "shims/tmux/paneview.h"
#include "shims/tmux/targets.h"

namespace halvorn::shims {

class Variables : public VariableLookup {
 public:
  // `now` is called on every use, so it may be replaced after construction.
  Variables(PaneView& view, TargetResolver& targets, OptionStore& options,
            const std::function<base::SysTime()>& now)
      : view_(view), targets_(targets), options_(options), now_(now) {}

  std::optional<std::string> lookup(std::string_view name, FormatScope& scope) override;
  std::vector<FormatScope> windowScopes(const FormatScope& scope) override;
  std::vector<FormatScope> clientScopes(const FormatScope& scope) override;
  base::SysTime now() override { return now_(); }

  PaneView& view() { return view_; }
  TargetResolver& targets() { return targets_; }

 private:
  PaneView& view_;
  TargetResolver& targets_;
  OptionStore& options_;
  const std::function<base::SysTime()>& now_;
};

// The variables, walked in name order.
std::span<const std::string_view> formatVariableNames();
// The layout string of a window of one pane.
std::string windowLayout(int64_t width, int64_t height, std::string_view paneID);

}  // namespace halvorn::shims
