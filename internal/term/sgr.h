// Character rendition: reading SGR parameters into a pen, and writing the SGR sequence that
// turns one rendition into another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "term/cell.h"
#include "term/csi.h"

namespace halvorn::term {

struct ExtendedColor {
  std::uint32_t color = 0;
  std::size_t consumed = 0;  // further groups used
};

// The colour of group i (holding 38, 48 or 58) and what follows it.
ExtendedColor ExtColor(const CsiParams& p, std::size_t i);
void ApplySgr(const CsiParams& p, Attr& pen);
// ApplySgr for the parameters of ESC [ body m when body holds only digits and ";" (at most 32
// values); false, with pen unchanged, for any other body.
bool ApplyFlatSgr(std::string_view body, Attr& pen);

// ESC [ codes m turning from into to; nothing when they are equal.
void AppendSgrTransition(std::string& out, const Attr& from, const Attr& to);
void AppendColorCode(std::string& out, std::uint32_t c, bool background);

}  // namespace halvorn::term
