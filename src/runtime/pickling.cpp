#include "runtime/pickling.hpp"

#include "runtime/closures.hpp"
#include "runtime/errors.hpp"
#include "runtime/importer.hpp"
#include "runtime/pyutil.hpp"

#include <string>

namespace rt {

namespace {

// What `module`.`qualname` names, by attribute lookups; null where a lookup
// raises AttributeError.
py::object lookup(py::handle module, py::handle qualname) {
    py::object obj = py::reinterpret_borrow<py::object>(module);
    for (py::handle part : py::list(py::str(qualname).attr("split")("."))) {
        PyObject* next = PyObject_GetAttr(obj.ptr(), part.ptr());
        if (!next) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            PyErr_Clear();
            return {};
        }
        obj = py::reinterpret_steal<py::object>(next);
    }
    return obj;
}

// The first function of the runtime on the way from `obj` through
// __wrapped__ (decorators) and __func__ (methods); null when there is none.
py::object unwrap(py::object obj) {
    constexpr int kMaxSteps = 100;
    for (int step = 0; obj && step < kMaxSteps; ++step) {
        if (is_function(obj)) return obj;
        py::object next = get_attr(obj, "__wrapped__", py::handle());
        obj = next ? next : get_attr(obj, "__func__", py::handle());
    }
    return {};
}

// The function of the runtime named `qualname` in the module `module`, as
// `module`.`qualname` leads to it; null when it does not.
py::object reach(py::handle module, py::handle qualname) {
    py::object found = lookup(module, qualname);
    py::object fn = found ? unwrap(found) : py::object();
    if (!fn || !is_eq(py::handle(as_fn(fn.ptr())->qualname), qualname)) return {};
    return fn;
}

py::object helper(const char* name) { return py::module_::import(package().helpers).attr(name); }

py::object reduce_closure(FunctionObject* f) {
    py::object defaults = py::reinterpret_borrow<py::object>(f->defaults ? f->defaults : Py_None);
    py::object kwdefaults =
        py::reinterpret_borrow<py::object>(f->kwdefaults ? f->kwdefaults : Py_None);
    return py::make_tuple(helper(kRebuildClosure),
                          py::make_tuple(py::handle(f->module), py::handle(f->qualname),
                                         py::handle(f->captured), defaults, kwdefaults));
}

py::object reduce_plain(PyObject* self) {
    FunctionObject* f = as_fn(self);
    py::object by_name = py::reinterpret_borrow<py::object>(f->qualname);
    if (!PyUnicode_Check(f->module)) return by_name;
    PyObject* module = PyImport_GetModule(f->module);
    if (!module) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return by_name;
    }
    py::object m = py::reinterpret_steal<py::object>(module);
    py::object found = lookup(m, f->qualname);
    if (!found || found.ptr() == self) return by_name;
    // Where the name holds a wrapper of this function (a decorator's
    // __wrapped__), the pickle follows the same path; else pickle reports
    // what the name holds instead.
    if (unwrap(found).ptr() != self) return by_name;
    return py::make_tuple(helper(kReachFunction),
                          py::make_tuple(py::handle(f->module), py::handle(f->qualname)));
}

// _reach_function(module, qualname): the function of the runtime that the
// name leads to; what pickles by way of a wrapper, and rebuilt copies of a
// function's code object, call.
py::object reach_function(Args& a) {
    py::handle module_name = a[0], qualname = a[1];
    std::string full = str(module_name) + "." + str(qualname);
    auto unreachable = [&](const char* why) {
        raise(PyExc_RuntimeError, "cannot reach the implementation of " + full + ": " + why);
    };
    py::object module;
    try {
        module = py::module_::import("importlib").attr("import_module")(module_name);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        Handling handling(e);
        unreachable("its module cannot be imported");
    }
    py::object fn = reach(module, qualname);
    if (!fn) unreachable("the module does not lead to a function of that name");
    return fn;
}

py::object rebuild(Args& a) { return rebuild_closure(a[0], a[1], a[2], a[3], a[4]); }

}  // namespace

PyObject* reduce_function(PyObject* self, PyObject*) {
    try {
        FunctionObject* f = as_fn(self);
        return (f->captured ? reduce_closure(f) : reduce_plain(self)).release().ptr();
    } catch (...) {
        translate_current_exception();
        return nullptr;
    }
}

void bind_helpers(py::module_ m) {
    m.attr(kRebuildClosure) = function(
        m, kRebuildClosure,
        {arg("module"), arg("qualname"), arg("captured"), arg("defaults"), arg("kwdefaults")},
        rebuild);
    m.attr(kReachFunction) =
        function(m, kReachFunction, {arg("module"), arg("qualname")}, reach_function);
}

}  // namespace rt
