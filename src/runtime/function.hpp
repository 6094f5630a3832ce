// Python-level functions implemented in C++.
//
// A function of the runtime behaves like a `def` function: it has a
// signature with defaults and annotations, binds as a method, carries a
// __dict__, reports CPython's own argument errors, counts against the
// recursion limit and pickles by reference.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace py = pybind11;

namespace rt {

enum class Kind { PosOrKw, VarPos, KwOnly, VarKw };

// One parameter of a function. `def` and `annot` are left null when absent.
struct Param {
    const char* name;
    Kind kind = Kind::PosOrKw;
    py::object def{};
    py::object annot{};
};

// Parameter builders, read like the `def` line they stand for.
inline Param arg(const char* name, py::object annot = {}) {
    return {name, Kind::PosOrKw, {}, std::move(annot)};
}
inline Param opt(const char* name, py::object def, py::object annot = {}) {
    return {name, Kind::PosOrKw, std::move(def), std::move(annot)};
}
inline Param kw(const char* name, py::object def, py::object annot = {}) {
    return {name, Kind::KwOnly, std::move(def), std::move(annot)};
}
inline Param kwreq(const char* name, py::object annot = {}) {
    return {name, Kind::KwOnly, {}, std::move(annot)};
}
inline Param varargs(const char* name) { return {name, Kind::VarPos, {}, {}}; }
inline Param varkw(const char* name) { return {name, Kind::VarKw, {}, {}}; }

struct FunctionObject;

// The bound arguments of one call: one slot per parameter, in signature
// order (a *args slot holds a tuple, a **kwargs slot a dict).
class Args {
public:
    Args(FunctionObject* fn, PyObject* const* slots) : fn_(fn), slots_(slots) {}
    py::handle operator[](size_t i) const { return slots_[i]; }
    // Number of parameters and the name of the i-th.
    size_t size() const;
    py::handle name(size_t i) const;
    // A module global of the defining module, then a builtin; NameError when missing.
    py::object global(const char* name) const;
    // The i-th captured object of a closure.
    py::handle captured(size_t i) const;
    // `super()` inside a method: super(owner class, self).
    py::object super() const;
    // The function's globals dict (its defining module's namespace).
    py::dict globals() const;
    FunctionObject* function() const { return fn_; }

private:
    FunctionObject* fn_;
    PyObject* const* slots_;
};

using Impl = py::object (*)(Args&);

// A module-level function or a method: `qualname` is "f" or "Cls.f".
// Module name and globals come from `module`.
py::object function(py::handle module, const std::string& qualname, std::vector<Param> params,
                    Impl impl, py::object return_annot = {});

// A nested function with captured objects. `def` must have static storage:
// it registers itself so that a pickled closure can be rebuilt in another
// process (see ClosureDef).
struct ClosureDef {
    const char* module;    // defining module, its full dotted name
    const char* qualname;  // e.g. "Cls.method.<locals>.job"
    std::vector<std::pair<const char*, Kind>> params;
    Impl impl;
    ClosureDef(const char* module, const char* qualname,
               std::vector<std::pair<const char*, Kind>> params, Impl impl);
};
py::object closure(const ClosureDef& def, py::tuple captured);

bool is_function(py::handle o);
// Whether `o` is a function of the runtime that runs `impl` (not replaced by another object).
bool runs_impl(py::handle o, Impl impl);
// Whether `method`, as `self.name` gave it, is a method of the runtime bound to
// `self` that runs `impl`: neither a subclass's override nor an instance attribute.
bool is_own_method(py::handle method, py::handle self, Impl impl);
// Records the class a method belongs to, for `super()`.
void set_owner(py::handle fn, py::handle cls);

// Binds the targets that pickles of functions refer to (`_rebuild_closure`,
// `_reach_function`) in `m`, the package's helpers module.
void bind_helpers(py::module_ m);

}  // namespace rt
