// Parameters of a control sequence: an optional marker, groups of ":"-separated values
// separated by ";", and the intermediates text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace halvorn::term {

// Parameter values are capped here; longer digit runs read as the cap too.
inline constexpr int kMaxParam = 1048576;
// An empty value.
inline constexpr int kEmpty = -1;

struct CsiParams {
  char marker = 0;  // '<', '=', '>' or '?' when it opens the body, else 0
  std::vector<int> values;
  std::vector<std::uint32_t> groupStart;  // index in values where each group starts
  std::string_view intermediates;

  std::size_t Groups() const { return groupStart.size(); }
  std::size_t GroupSize(std::size_t g) const {
    std::size_t end = g + 1 < groupStart.size() ? groupStart[g + 1] : values.size();
    return end - groupStart[g];
  }
  // Value i of group g; kEmpty when the group has no such value.
  int Value(std::size_t g, std::size_t i) const {
    return i < GroupSize(g) ? values[groupStart[g] + i] : kEmpty;
  }
  // The first value of group g, or kEmpty when there is no such group.
  int First(std::size_t g) const { return g < Groups() ? Value(g, 0) : kEmpty; }
  // The first value of the first group as a count: 1 unless it is above 0.
  int Count() const {
    int v = First(0);
    return v > 0 ? v : 1;
  }
  // The first value of the first group as a selector: 0 unless it is 0 or above.
  int Selector() const {
    int v = First(0);
    return v > 0 ? v : 0;
  }
};

// Splits body (the bytes between ESC [ and the final byte) into out, reusing its storage.
// out.intermediates points into body.
void ParseCSI(std::string_view body, CsiParams& out);

}  // namespace halvorn::term
