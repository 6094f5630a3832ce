// Row group keys and the rows of each key: the per-row loops of the
// category-balance augmentation and the balanced scorer. They hold the GIL
// (the cells are Python objects) and serve the interpreter through rt::Ticker;
// the calls keep such objects past an error as Python frames do.
#pragma once

#include "runtime/runtime.hpp"

#include <cstddef>
#include <utility>
#include <vector>

namespace dorv {

// `x != x` as the object it returns; False when the comparison raises an Exception.
py::object self_unequal(py::handle x);

// The NaN test applied to each cell: `fn` is the module's `_is_nan_scalar`
// as found at call time; `inline_test` when it is the module's own, so that
// the comparison runs here instead of through a call.
struct NanTest {
    py::object fn;
    bool inline_test;
};

// keys[i] = the tuple of row i's cells of the 2-D `values` (each cell as
// indexing returns it), NaN-like cells replaced by `nan_group`, for i in
// range(n_samples). A self-comparison without a truth value (TypeError, as
// pandas' NA raises) counts as NaN-like.
void fill_keys(py::handle keys, py::handle values, Py_ssize_t n_samples, py::handle nan_group,
               const NanTest& test);

// {key: [row positions]} for the keys of an iterable, in order of first
// occurrence; `locals` keeps the dict as it is built.
py::dict group_rows(py::handle keys, rt::CallLocals& locals);

// The groups of group_rows without their row lists: the group number of each
// key and the size of each group, groups numbered in order of first occurrence;
// `locals` keeps the dict of group numbers as it is built.
struct GroupNumbers {
    std::vector<std::ptrdiff_t> of_row;
    std::vector<std::ptrdiff_t> sizes;
};
GroupNumbers number_groups(py::handle keys, rt::CallLocals& locals);

}  // namespace dorv
