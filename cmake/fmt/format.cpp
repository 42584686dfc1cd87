// fmt's compiled part, from the implementation header Debian's libfmt-dev ships: linked into
// the console program, so that it loads neither libfmt nor the C++ runtime libfmt needs.
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

template FMT_API auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template FMT_API auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;
template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;

}  // namespace detail
FMT_END_NAMESPACE
