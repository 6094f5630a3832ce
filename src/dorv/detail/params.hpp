// Steps that estimator constructors share.
#pragma once

#include "runtime/runtime.hpp"

namespace dorv {

// __init__: stores each argument under its parameter's name, in order.
py::object store_params(rt::Args& a);

// The keyword arguments of one call, each value read as it is added: Python
// evaluates a call's keywords left to right, and `self.name` can run code.
class Keywords {
public:
    explicit Keywords(py::handle self) : self_(self) {}
    // name=self.name
    Keywords& attr(const char* name) { return attr(name, name); }
    // name=self.attribute
    Keywords& attr(const char* name, const char* attribute) {
        kwargs_[name] = self_.attr(attribute);
        return *this;
    }
    // name=value
    Keywords& value(const char* name, py::handle value) {
        kwargs_[name] = value;
        return *this;
    }
    const py::dict& dict() const { return kwargs_; }

private:
    py::handle self_;
    py::dict kwargs_;
};

}  // namespace dorv
