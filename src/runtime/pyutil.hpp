// Python semantics, one place each.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace py = pybind11;

namespace rt {

// hasattr / getattr(o, name, default) that swallow AttributeError only.
bool has_attr(py::handle o, const char* name);
// hasattr with the name as an object (TypeError for a name that is not a string).
bool has_attr(py::handle o, py::handle name);
py::object get_attr(py::handle o, const char* name, py::handle default_value);

// Truth value; errors of __bool__ propagate.
bool truth(py::handle o);

// A new reference from the C API as an object; throws the set error when null.
py::object steal(PyObject* o);
// A borrowed reference as an owning object.
inline py::object borrow(py::handle o) { return py::reinterpret_borrow<py::object>(o); }

// `:` in a subscript (slice(None, None, None)).
inline py::slice full_slice() { return py::slice(py::none(), py::none(), py::none()); }

// Rich comparisons returning the object (`x != x` keeps NaN semantics).
py::object compare(py::handle a, py::handle b, int op);
inline py::object eq(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }
inline py::object ne(py::handle a, py::handle b) { return compare(a, b, Py_NE); }

// The truth of a comparison, as an `if a == b:` takes it.
inline bool is_eq(py::handle a, py::handle b) { return truth(compare(a, b, Py_EQ)); }
inline bool is_ne(py::handle a, py::handle b) { return truth(compare(a, b, Py_NE)); }
inline bool is_lt(py::handle a, py::handle b) { return truth(compare(a, b, Py_LT)); }
inline bool is_le(py::handle a, py::handle b) { return truth(compare(a, b, Py_LE)); }
inline bool is_gt(py::handle a, py::handle b) { return truth(compare(a, b, Py_GT)); }
inline bool is_ge(py::handle a, py::handle b) { return truth(compare(a, b, Py_GE)); }

// float(x) as a C double.
double to_double(py::handle x);

// `int(round(x))` through the builtin round (ties to even).
py::object round_int(py::handle x);

// operator.index(n) as a C index, for a length or size NumPy is given: a value
// beyond the index range raises NumPy's ValueError "Maximum allowed dimension
// exceeded", one below zero its "negative dimensions are not allowed".
Py_ssize_t dimension(py::handle n);

// operator.index(n) when it is a size, in [0, PY_SSIZE_T_MAX]; nullopt for
// anything else (errors of __index__ propagate).
std::optional<Py_ssize_t> size_of(py::handle n);

// a + b and a * b of sizes, or nullopt when the result leaves Py_ssize_t.
inline std::optional<Py_ssize_t> checked_add(Py_ssize_t a, Py_ssize_t b) {
    Py_ssize_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}
inline std::optional<Py_ssize_t> checked_mul(Py_ssize_t a, Py_ssize_t b) {
    Py_ssize_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// str() and repr() as Python strings converted to UTF-8.
std::string str(py::handle o);
std::string repr(py::handle o);

// A builtin by name (`float`, `object`, `round`, ...).
py::object builtin(const char* name);

}  // namespace rt
