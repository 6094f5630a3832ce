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

// The locals of a call that holds a Python object per row (keys, row lists):
// when a Python error leaves run(), a traceback entry for the call is added
// whose frame holds them, so that they live as long as the traceback, as a
// Python frame's locals do. Otherwise unwinding releases them before the
// caller sees the error: a million keys take a few hundred milliseconds, all
// spent between a Ctrl-C and its KeyboardInterrupt.
class CallLocals {
public:
    // `globals`: the function's module namespace (its __file__ names the
    // entry's file); `name`: the function's name.
    CallLocals(py::dict globals, const char* name) : globals_(std::move(globals)), name_(name) {}

    // locals[name] = value: kept by the entry if the call fails.
    void keep(const char* name, py::handle value) { locals_[name] = value; }

    template <class Body>
    auto run(Body&& body) -> decltype(body()) {
        try {
            return body();
        } catch (py::error_already_set& e) {
            add_entry(e);
            throw py::error_already_set();
        }
    }

private:
    // Restores e with the entry added to its traceback (e alone when the entry
    // cannot be made).
    void add_entry(py::error_already_set& e);

    py::dict globals_;
    const char* name_;
    py::dict locals_;
};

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
py::dict group_rows(py::handle keys, CallLocals& locals);

// The groups of group_rows without their row lists: the group number of each
// key and the size of each group, groups numbered in order of first occurrence;
// `locals` keeps the dict of group numbers as it is built.
struct GroupNumbers {
    std::vector<std::ptrdiff_t> of_row;
    std::vector<std::ptrdiff_t> sizes;
};
GroupNumbers number_groups(py::handle keys, CallLocals& locals);

}  // namespace dorv
