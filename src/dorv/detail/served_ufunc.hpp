// Long element-wise NumPy calls that serve signals as they go.
#pragma once

#include "runtime/runtime.hpp"

#include <cstddef>

namespace dorv {

// Up to this many elements a served ufunc is one call: about a millisecond of work.
inline constexpr std::size_t kServedWholeCall = std::size_t{1} << 18;

// ufunc(x), or ufunc(first, x) with a float `first`; into x itself when `in_place` (an array
// that only the caller holds). A pending signal is served after it. NumPy's own element-wise
// ufuncs (log1p, log10, log, exp, expm1, power) on a long contiguous float64 array run in blocks of
// about rt::kServeInterval of work each, with signals served between: the values, the array and
// the floating-point reports (once per condition, under the caller's np.errstate) of one call.
// Arrays of up to `whole_up_to` elements are one call.
py::object served_ufunc(py::handle np, py::handle ufunc, py::handle x, py::handle first = {},
                        bool in_place = false, std::size_t whole_up_to = kServedWholeCall);

}  // namespace dorv
