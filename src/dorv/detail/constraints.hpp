// Parameter constraints in scikit-learn's form, as validate_params and
// _parameter_constraints take them.
#pragma once

#include "runtime/runtime.hpp"

#include <initializer_list>
#include <utility>

namespace dorv {

// Entries of a constraints dictionary, in insertion order; the
// scikit-learn names come from the module's globals.
class Constraints {
public:
    explicit Constraints(py::module_ m) : m_(std::move(m)) {}
    template <class... T>
    Constraints& add(const char* key, T&&... items) {
        dict_[key] = py::list(py::make_tuple(std::forward<T>(items)...));
        return *this;
    }
    // Interval(<type>, low, high, closed=closed), `type` a module global ("Real", "Integral").
    py::object interval(const char* type, py::object low, py::object high,
                        const char* closed) const;
    // StrOptions({...}), the set filled in the order given.
    py::object options(std::initializer_list<const char*> values) const;
    const py::dict& dict() const { return dict_; }

private:
    py::module_ m_;
    py::dict dict_;
};

}  // namespace dorv
