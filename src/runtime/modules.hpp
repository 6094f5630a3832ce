// The module table and what module bodies use to import.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <span>
#include <string_view>

namespace py = pybind11;

namespace rt {

using Body = void (*)(py::module_);

struct ModuleDef {
    const char* name;  // full dotted name
    bool package;
    Body body;
};

// What the root module hands the runtime when it executes: its own name, the
// module of the table that binds the runtime's importable helpers (the
// targets that pickles of functions refer to), and the table itself. The
// runtime keeps a pointer to it: it must have static storage.
struct Package {
    const char* root;
    const char* helpers;
    std::span<const ModuleDef> modules;
};

// `import name as asname` (the leaf module for a dotted name).
void import_as(py::module_ m, const char* name, const char* asname);
// `from <level dots>name import n1, n2, ...`: binds each name in order.
void import_from(py::module_ m, const char* name, std::initializer_list<const char*> names,
                 int level = 0);
// Same, binding one name under another (`from name import n as asname`).
void import_from_as(py::module_ m, const char* name, const char* attr, const char* asname,
                    int level = 0);

// One step of a package body: `from .module import names...`.
struct PackageStep {
    const char* module;
    std::initializer_list<const char*> names;
};

// A package body: runs the steps in order, binding each name as it is
// imported; then binds __all__ to a new list of the names of `all`, in that order.
void gather_package(py::module_ m, std::initializer_list<PackageStep> steps,
                    std::initializer_list<const char*> all);

}  // namespace rt
