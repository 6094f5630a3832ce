#include "dorv/detail/group_keys.hpp"

#include "dorv/detail/buffers.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dorv {

namespace {

[[noreturn]] void rethrow() { throw py::error_already_set(); }

// NumPy's built-in (legacy) types have type numbers below NPY_NTYPES_LEGACY;
// user-defined and new-style dtypes number above them.
constexpr int kNpyNTypesLegacy = 24;

// keys[i] = key, writing the slot directly when the array allows it.
class KeySink {
public:
    KeySink(py::handle np, py::handle keys) : keys_(keys), slots_(np, keys) {}
    void put(Py_ssize_t i, PyObject* key /* stolen */) {
        if (slots_.ok() && i < slots_.size()) {
            Py_XSETREF(slots_.data()[i], key);
            return;
        }
        int r = PySequence_SetItem(keys_.ptr(), i, key);
        Py_DECREF(key);
        if (r < 0) rethrow();
    }

private:
    py::handle keys_;
    ObjectSlots slots_;
};

bool is_nan_like(PyObject* cell, const NanTest& test) {
    PyObject* r;
    if (test.inline_test) {
        r = PyObject_RichCompare(cell, cell, Py_NE);
        if (!r) {
            if (!PyErr_ExceptionMatches(PyExc_Exception)) rethrow();
            PyErr_Clear();
            return false;
        }
    } else {
        r = PyObject_CallOneArg(test.fn.ptr(), cell);
        if (!r) rethrow();
    }
    int t = PyObject_IsTrue(r);
    Py_DECREF(r);
    if (t < 0) {
        // A missing-value marker whose truth is undefined (pd.NA) is missing.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) rethrow();
        PyErr_Clear();
        return true;
    }
    return t == 1;
}

// Rows of a plain fixed-width numeric, time or string matrix whose bytes are
// equal index to equal scalars: their keys are built once and shared (like
// NumPy's own boolean scalars, the entries are immutable values). Only used
// with the module's own NaN test, whose outcome then depends on the bytes only.
class RowMemo {
public:
    static constexpr size_t kMaxWidth = 64;         // bytes of one row
    static constexpr size_t kMaxEntries = 1 << 16;  // distinct rows remembered

    RowMemo(py::handle values, Py_ssize_t n_samples) {
        if (!values || !py::isinstance<py::array>(values)) return;
        auto a = py::reinterpret_borrow<py::array>(values);
        py::dtype dt = a.dtype();
        char kind = dt.kind();
        int num = dt.num();
        bool plain = num >= 0 && num < kNpyNTypesLegacy &&
                     std::strchr("biufcmMUS", kind) != nullptr && !dt.has_fields();
        if (!plain || a.ndim() != 2) return;
        // Held while the rows are read: a signal handler served by the ticker that resizes
        // `values` stops the call.
        view_.emplace(py::module_::import("numpy"), values);
        if (!view_->ok() || view_->ndim() != 2) return;
        item_ = view_->itemsize();
        n_cols_ = view_->dim(1);
        width_ = item_ * n_cols_;
        if (width_ == 0 || width_ > kMaxWidth) return;
        rows_ = static_cast<Py_ssize_t>(view_->dim(0));
        stride0_ = view_->stride(0);
        stride1_ = view_->stride(1);
        data_ = static_cast<const char*>(view_->buf());
        arena_.reserve(width_ * std::min<size_t>(kMaxEntries, static_cast<size_t>(n_samples)));
        enabled_ = true;
    }
    ~RowMemo() {
        for (auto& entry : seen_) Py_DECREF(entry.second);
    }
    RowMemo(const RowMemo&) = delete;
    RowMemo& operator=(const RowMemo&) = delete;

    // The key remembered for row i (a new reference), else nullptr.
    PyObject* find(Py_ssize_t i) {
        if (!enabled_ || i >= rows_) return nullptr;
        gather(i);
        auto it = seen_.find(std::string_view(row_, width_));
        return it == seen_.end() ? nullptr : Py_NewRef(it->second);
    }
    // After a miss of find(i): remembers `key` for the row gathered there.
    void remember(Py_ssize_t i, PyObject* key) {
        if (!enabled_ || i >= rows_ || arena_.size() + width_ > arena_.capacity()) return;
        const char* stored = arena_.data() + arena_.size();
        arena_.insert(arena_.end(), row_, row_ + width_);
        seen_.emplace(std::string_view(stored, width_), Py_NewRef(key));
    }

private:
    void gather(Py_ssize_t i) {
        const char* p = data_ + i * stride0_;
        for (size_t j = 0; j < n_cols_; ++j)
            std::memcpy(row_ + j * item_, p + static_cast<Py_ssize_t>(j) * stride1_, item_);
    }

    std::optional<ItemRowsView> view_;
    bool enabled_ = false;
    size_t item_ = 0, n_cols_ = 0, width_ = 0;
    Py_ssize_t rows_ = 0, stride0_ = 0, stride1_ = 0;
    const char* data_ = nullptr;
    char row_[kMaxWidth];
    std::vector<char> arena_;
    std::unordered_map<std::string_view, PyObject*> seen_;
};

}  // namespace

py::object self_unequal(py::handle x) {
    PyObject* r = PyObject_RichCompare(x.ptr(), x.ptr(), Py_NE);
    if (r) return py::reinterpret_steal<py::object>(r);
    if (!PyErr_ExceptionMatches(PyExc_Exception)) rethrow();
    PyErr_Clear();
    return py::bool_(false);
}

void fill_keys(py::handle keys, py::handle values, Py_ssize_t n_samples, py::handle nan_group,
               const NanTest& test) {
    const Py_ssize_t n_cols = py::cast<Py_ssize_t>(values.attr("shape")[py::int_(1)]);
    // values[:, j][i] is the cell values[i, :] yields at j: one view per column.
    std::vector<py::object> columns;
    columns.reserve(static_cast<size_t>(n_cols));
    for (Py_ssize_t j = 0; j < n_cols; ++j)
        columns.push_back(values[py::make_tuple(rt::full_slice(), j)]);
    if (n_cols == 0) {
        // Rows past the end fail as values[i, :] fails.
        Py_ssize_t n_rows = py::cast<Py_ssize_t>(values.attr("shape")[py::int_(0)]);
        if (n_samples > n_rows) values[py::make_tuple(n_rows, rt::full_slice())];
    }

    KeySink sink(py::module_::import("numpy"), keys);
    RowMemo memo(test.inline_test ? values : py::handle(), n_samples);
    rt::Ticker ticker;
    for (Py_ssize_t i = 0; i < n_samples; ++i) {
        if (PyObject* known = memo.find(i)) {
            sink.put(i, known);
            ticker.tick();
            continue;
        }
        PyObject* key = PyTuple_New(n_cols);
        if (!key) rethrow();
        bool atomic = true;  // no item the collector tracks
        for (Py_ssize_t j = 0; j < n_cols; ++j) {
            PyObject* cell = PySequence_GetItem(columns[static_cast<size_t>(j)].ptr(), i);
            if (!cell) {
                Py_DECREF(key);
                rethrow();
            }
            bool nan_like;
            try {
                nan_like = is_nan_like(cell, test);
            } catch (...) {
                Py_DECREF(cell);
                Py_DECREF(key);
                throw;
            }
            if (nan_like) {
                Py_DECREF(cell);
                cell = Py_NewRef(nan_group.ptr());
            }
            if (PyObject_IS_GC(cell) && PyObject_GC_IsTracked(cell)) atomic = false;
            PyTuple_SET_ITEM(key, j, cell);
        }
        // What the collector itself does to such tuples, done up front: a
        // million keys then cost it nothing.
        if (atomic) PyObject_GC_UnTrack(key);
        memo.remember(i, key);
        sink.put(i, key);
        ticker.tick();
    }
}

namespace {

// Calls take(key, i) with a new reference to each key of `keys` and its
// position: the stored objects of an object array (an empty slot is None),
// else what iterating yields.
template <class Take>
void for_each_key(py::handle keys, Take&& take) {
    ObjectSlots slots(py::module_::import("numpy"), keys);
    if (slots.ok()) {
        PyObject** items = slots.data();
        for (Py_ssize_t i = 0; i < slots.size(); ++i)
            take(Py_NewRef(items[i] ? items[i] : Py_None), i);
        return;
    }
    py::iterator it = py::iter(keys);
    Py_ssize_t i = 0;
    for (PyObject* key; (key = PyIter_Next(it.ptr())); ++i) take(key, i);
    if (PyErr_Occurred()) rethrow();
}

}  // namespace

py::dict group_rows(py::handle keys, rt::CallLocals& locals) {
    py::dict groups;
    locals.keep("groups", groups);
    PyObject* d = groups.ptr();
    auto add = [d](PyObject* key, Py_ssize_t i) {
        PyObject* rows = PyDict_GetItemWithError(d, key);
        if (!rows) {
            if (PyErr_Occurred()) rethrow();
            rows = PyList_New(0);
            if (!rows) rethrow();
            int r = PyDict_SetItem(d, key, rows);
            Py_DECREF(rows);  // the dict holds it
            if (r < 0) rethrow();
        }
        PyObject* pos = PyLong_FromSsize_t(i);
        if (!pos) rethrow();
        int r = PyList_Append(rows, pos);
        Py_DECREF(pos);
        if (r < 0) rethrow();
    };

    rt::Ticker ticker;
    auto take = [&](PyObject* new_ref, Py_ssize_t i) {
        py::object key = py::reinterpret_steal<py::object>(new_ref);
        add(key.ptr(), i);
        ticker.tick();
    };
    for_each_key(keys, take);
    return groups;
}

namespace {

// The group numbers of recently met key objects, by identity: a dict finds
// an object's own entry again, so a repeated key object (equal rows share
// one key tuple) needs no hashing. A reference to each remembered object is
// held, so that no address is reused meanwhile.
class KnownKeys {
public:
    KnownKeys() : slots_(kSlots) {}
    ~KnownKeys() {
        for (Slot& s : slots_) Py_XDECREF(s.key);
    }
    KnownKeys(const KnownKeys&) = delete;
    KnownKeys& operator=(const KnownKeys&) = delete;

    // The group of `key`, or -1.
    std::ptrdiff_t find(PyObject* key) const {
        const Slot& s = slots_[slot_of(key)];
        return s.key == key ? s.group : -1;
    }
    void remember(PyObject* key, std::ptrdiff_t group) {
        Slot& s = slots_[slot_of(key)];
        Py_XSETREF(s.key, Py_NewRef(key));
        s.group = group;
    }

private:
    static constexpr int kBits = 10;
    static constexpr size_t kSlots = size_t{1} << kBits;
    struct Slot {
        PyObject* key = nullptr;
        std::ptrdiff_t group = -1;
    };
    static size_t slot_of(PyObject* key) {
        auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key) >> 4);
        return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ULL) >> (64 - kBits));
    }
    std::vector<Slot> slots_;
};

}  // namespace

GroupNumbers number_groups(py::handle keys, rt::CallLocals& locals) {
    GroupNumbers out;
    py::dict numbers;  // key -> its group number, as dict.setdefault finds it
    locals.keep("numbers", numbers);
    PyObject* d = numbers.ptr();
    py::object next = py::int_(0);
    KnownKeys known;
    rt::Ticker ticker;
    auto take = [&](PyObject* new_ref, Py_ssize_t) {
        py::object key = py::reinterpret_steal<py::object>(new_ref);
        std::ptrdiff_t g = known.find(key.ptr());
        if (g < 0) {
            PyObject* number = PyDict_SetDefault(d, key.ptr(), next.ptr());
            if (!number) rethrow();
            if (number == next.ptr()) {
                g = static_cast<std::ptrdiff_t>(out.sizes.size());
                out.sizes.push_back(0);
                next = py::int_(g + 1);
            } else {
                g = PyLong_AsSsize_t(number);
            }
            known.remember(key.ptr(), g);
        }
        ++out.sizes[static_cast<size_t>(g)];
        out.of_row.push_back(g);
        ticker.tick();
    };
    for_each_key(keys, take);
    return out;
}

}  // namespace dorv
