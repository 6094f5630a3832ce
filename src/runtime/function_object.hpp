// The layout of the runtime's function objects, shared by the files that
// implement the type: function.cpp (the type, construction and calls),
// binding.cpp, signature.cpp, code_object.cpp, pickling.cpp, closures.cpp.
#pragma once

#include "runtime/function.hpp"

#include <string>
#include <utility>
#include <vector>

namespace rt {

inline constexpr int kMaxParams = 32;

struct FunctionObject {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* globals;
    PyObject* builtins;
    PyObject* defaults;     // tuple or nullptr
    PyObject* kwdefaults;   // dict or nullptr
    PyObject* annotations;  // dict or nullptr (created on first access)
    PyObject* dict;
    PyObject* weakrefs;
    PyObject* signature;  // cached inspect.Signature
    PyObject* code;       // cached synthesised code object
    PyObject* captured;   // tuple for closures, else nullptr
    PyObject* owner;      // class of a method, for super()
    PyObject* names;      // tuple of interned parameter names
    const ClosureDef* cdef;
    Impl impl;
    int nparams;
    int argcount;  // positional-or-keyword parameters
    int varpos;    // slot of *args, or -1
    int varkw;     // slot of **kwargs, or -1
    Kind kinds[kMaxParams];
};

inline FunctionObject* as_fn(PyObject* o) { return reinterpret_cast<FunctionObject*>(o); }

using Shape = std::vector<std::pair<const char*, Kind>>;

// The common constructor of plain functions and closures (function.cpp);
// `defaults`, `kwdefaults`, `annotations` or `captured` None mean none.
py::object make(py::handle globals, py::str qualname, const Shape& params, Impl impl,
                py::object defaults, py::object kwdefaults, py::object annotations,
                py::object captured, const ClosureDef* cdef);

// Readies the function type, named `<module>.function` (function.cpp).
void ready_function_type(const char* module);

}  // namespace rt
