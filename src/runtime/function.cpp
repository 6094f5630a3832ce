/*
 * Defines the runtime's function type, builds its instances and runs their calls. make fills every
 * field of a FunctionObject and splits the parameter shape into interned names, kinds, the
 * positional-or-keyword count and the *args and **kwargs slots; function() turns a Param list into
 * that shape plus defaults, kwdefaults and annotations. A call enters fn_vectorcall, which counts
 * against the recursion limits, has bind fill one slot per parameter, runs impl through an Args
 * view and then releases the slots. The signature and code objects are built lazily and cached on
 * the object: setting __defaults__, __kwdefaults__ or __annotations__ drops the cached signature,
 * and setting __qualname__ drops the cached code. ready_function_type must run before make, which
 * raises SystemError otherwise.
 */
#include "runtime/function_object.hpp"

#include "runtime/binding.hpp"
#include "runtime/code_object.hpp"
#include "runtime/errors.hpp"
#include "runtime/pickling.hpp"
#include "runtime/signature.hpp"

#include <structmember.h>
#include <stdexcept>
#include <string>

namespace rt {

namespace {

// A zero-initialised static type that ready_function_type fills in; is_function compares an
// object's exact type against its address.
PyTypeObject FunctionType = {PyVarObject_HEAD_INIT(nullptr, 0)};
// A static string is used because tp_name keeps only the pointer that c_str() returns, so the text
// must live as long as the type.
std::string function_type_name;  // tp_name of FunctionType

// --- calls -----------------------------------------------------------------

// A call counts against the interpreter's recursion limits as a Python
// function's does: the depth of C calls, which guards the C stack, and the
// depth that sys.setrecursionlimit bounds. Null with RecursionError set
// when either is exhausted.
#if PY_VERSION_HEX < 0x030E0000
// Both are counters in the thread state (Py_EnterRecursiveCall counts the
// first), taken here in one pass on the hot path.
PyThreadState* enter_call() {
    // Both limits are checked before either is decremented, so a failed entry leaves both counters
    // as they were and needs no leave_call.
    PyThreadState* ts = PyThreadState_Get();
    if (ts->c_recursion_remaining <= 0) {
        PyErr_SetString(PyExc_RecursionError,
                        "maximum recursion depth exceeded while calling a Python object");
        return nullptr;
    }
    if (ts->py_recursion_remaining <= 0) {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded");
        return nullptr;
    }
    --ts->c_recursion_remaining;
    --ts->py_recursion_remaining;
    return ts;
}

// Undoes exactly the two decrements of a successful enter_call; it must run once for each thread
// state that enter_call returned.
void leave_call(PyThreadState* ts) {
    ++ts->c_recursion_remaining;
    ++ts->py_recursion_remaining;
}
#else
// On this branch the counting goes through the public API, and the string is appended to the
// RecursionError message.
PyThreadState* enter_call() {
    return Py_EnterRecursiveCall(" while calling a Python object") ? nullptr : PyThreadState_Get();
}

void leave_call(PyThreadState*) { Py_LeaveRecursiveCall(); }
#endif

// The vectorcall entry of every function object; tp_call reaches it through PyVectorcall_Call.
// nargsf may carry PY_VECTORCALL_ARGUMENTS_OFFSET, so the positional count is taken with
// PyVectorcall_NARGS.
PyObject* fn_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                        PyObject* kwnames) {
    FunctionObject* f = as_fn(callable);
    PyThreadState* ts = enter_call();
    if (!ts) return nullptr;
    // One slot per parameter, zeroed so that the release loop below can Py_XDECREF slots that
    // binding never filled; make keeps nparams within kMaxParams.
    PyObject* slots[kMaxParams] = {};
    PyObject* result = nullptr;
    try {
        // When bind fails, impl does not run and result stays null.
        if (bind(f, args, PyVectorcall_NARGS(nargsf), kwnames, slots)) {
            Args a(f, slots);
            // release() hands the new reference to the caller. An exception from bind or impl is
            // turned into a Python error, and result stays null.
            result = f->impl(a).release().ptr();
        }
    } catch (...) {
        translate_current_exception();
    }
    // Runs on success and on failure alike, because the slots hold references owned by this call.
    for (int i = 0; i < f->nparams; ++i) Py_XDECREF(slots[i]);
    // Runs after impl even when it threw, pairing the successful enter_call above.
    leave_call(ts);
    return result;
}

// --- attributes ------------------------------------------------------------

void clear_signature(FunctionObject* f) { Py_CLEAR(f->signature); }

// Returns a new reference to the object cached in slot and builds it with Build on first use. A
// builder exception becomes a Python error and leaves slot null, so the next access tries again.
template <PyObject* (*Build)(FunctionObject*)>
PyObject* cached(FunctionObject* f, PyObject*& slot) {
    if (!slot) {
        try {
            slot = Build(f);
        } catch (...) {
            translate_current_exception();
            return nullptr;
        }
    }
    return Py_NewRef(slot);
}

PyObject* get_signature(PyObject* self, void*) {
    FunctionObject* f = as_fn(self);
    return cached<build_signature>(f, f->signature);
}

PyObject* get_code(PyObject* self, void*) {
    FunctionObject* f = as_fn(self);
    // Functions with a captured tuple answer with AttributeError. For the others the code object
    // is built once and kept until __qualname__ is set.
    if (f->captured) {
        PyErr_Format(PyExc_AttributeError, "nested function '%U' carries no code object",
                     f->qualname);
        return nullptr;
    }
    return cached<build_code>(f, f->code);
}

PyObject* get_class(PyObject* self, void*) {
    // Plain functions pass isinstance(f, types.FunctionType), which
    // inspect.isfunction (and so scikit-learn's metadata routing) relies on.
    if (as_fn(self)->captured) return Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(self)));
    // Plain functions report the built-in function class as __class__, while type(f) still gives
    // the runtime's type; functions with a captured tuple report their real type.
    return Py_NewRef(reinterpret_cast<PyObject*>(&PyFunction_Type));
}

PyObject* get_str_attr(PyObject* value) { return Py_NewRef(value); }

// This setter is shared by __name__ and __qualname__. Deletion (value null) and non-str values
// both raise TypeError and keep the old value.
int set_str_attr(PyObject*& slot, PyObject* value, const char* what) {
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_SETREF(slot, Py_NewRef(value));
    return 0;
}

PyObject* get_name(PyObject* self, void*) { return get_str_attr(as_fn(self)->name); }
int set_name(PyObject* self, PyObject* v, void*) {
    return set_str_attr(as_fn(self)->name, v, "__name__");
}
PyObject* get_qualname(PyObject* self, void*) { return get_str_attr(as_fn(self)->qualname); }
// Drops the cached code object first, so it is cleared even when the new value is then rejected;
// the next __code__ read rebuilds it.
int set_qualname(PyObject* self, PyObject* v, void*) {
    FunctionObject* f = as_fn(self);
    Py_CLEAR(f->code);
    return set_str_attr(f->qualname, v, "__qualname__");
}

PyObject* get_defaults(PyObject* self, void*) {
    FunctionObject* f = as_fn(self);
    return Py_NewRef(f->defaults ? f->defaults : Py_None);
}
// None and deletion both store nullptr, which reads back as None. Any accepted change drops the
// cached signature so that it is rebuilt from the new defaults.
int set_defaults(PyObject* self, PyObject* v, void*) {
    FunctionObject* f = as_fn(self);
    if (v == Py_None) v = nullptr;
    if (v && !PyTuple_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    Py_XSETREF(f->defaults, Py_XNewRef(v));
    clear_signature(f);
    return 0;
}

PyObject* get_kwdefaults(PyObject* self, void*) {
    FunctionObject* f = as_fn(self);
    return Py_NewRef(f->kwdefaults ? f->kwdefaults : Py_None);
}
// Same contract as __defaults__, but it takes a dict keyed by keyword-only parameter name.
int set_kwdefaults(PyObject* self, PyObject* v, void*) {
    FunctionObject* f = as_fn(self);
    if (v == Py_None) v = nullptr;
    if (v && !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(f->kwdefaults, Py_XNewRef(v));
    clear_signature(f);
    return 0;
}

// Created empty on first read and kept, so repeated reads return the same dict and changes made
// through it persist.
PyObject* get_annotations(PyObject* self, void*) {
    FunctionObject* f = as_fn(self);
    if (!f->annotations && !(f->annotations = PyDict_New())) return nullptr;
    return Py_NewRef(f->annotations);
}
// Setting None or deleting drops the dict, and the next read creates a fresh empty one.
int set_annotations(PyObject* self, PyObject* v, void*) {
    FunctionObject* f = as_fn(self);
    if (v == Py_None) v = nullptr;
    if (v && !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(f->annotations, Py_XNewRef(v));
    clear_signature(f);
    return 0;
}

PyObject* get_globals(PyObject* self, void*) { return Py_NewRef(as_fn(self)->globals); }
PyObject* get_builtins(PyObject* self, void*) { return Py_NewRef(as_fn(self)->builtins); }
// __closure__ reads as None even for functions with a captured tuple, and __type_params__ is a new
// empty tuple on each read.
PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }
PyObject* get_type_params(PyObject*, void*) { return PyTuple_New(0); }

// Entries without a setter raise AttributeError on assignment. __dict__ uses the generic
// accessors, which find the dict through tp_dictoffset.
PyGetSetDef fn_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    {"__code__", get_code, nullptr, nullptr, nullptr},
    {"__class__", get_class, nullptr, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"__builtins__", get_builtins, nullptr, nullptr, nullptr},
    {"__closure__", get_none, nullptr, nullptr, nullptr},
    {"__type_params__", get_type_params, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Flag 0 leaves both members writable; a T_OBJECT member reads back None when its field is null,
// as after del.
PyMemberDef fn_members[] = {{"__module__", T_OBJECT, offsetof(FunctionObject, module), 0, nullptr},
                            {"__doc__", T_OBJECT, offsetof(FunctionObject, doc), 0, nullptr},
                            {nullptr, 0, 0, 0, nullptr}};

PyMethodDef fn_methods[] = {{"__reduce__", reduce_function, METH_NOARGS, nullptr},
                            {nullptr, nullptr, 0, nullptr}};

// --- the type's slots ------------------------------------------------------

PyObject* fn_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    // Looked up on the class (obj null) or with None, the function itself is returned; looked up
    // on an instance, it becomes a bound method. Py_TPFLAGS_METHOD_DESCRIPTOR lets method calls
    // skip building that bound method.
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject* fn_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_fn(self)->qualname, self);
}

// Visits every object field except weakrefs, the same set that fn_clear drops, so the collector
// can break cycles through globals, owner or captured.
int fn_traverse(PyObject* self, visitproc visit, void* arg) {
    FunctionObject* f = as_fn(self);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->globals);
    Py_VISIT(f->builtins);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->dict);
    Py_VISIT(f->signature);
    Py_VISIT(f->code);
    Py_VISIT(f->captured);
    Py_VISIT(f->owner);
    Py_VISIT(f->names);
    return 0;
}

// Py_CLEAR skips fields that are already null, so dealloc can call this after the collector has
// already cleared the object.
int fn_clear(PyObject* self) {
    FunctionObject* f = as_fn(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->builtins);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->signature);
    Py_CLEAR(f->code);
    Py_CLEAR(f->captured);
    Py_CLEAR(f->owner);
    Py_CLEAR(f->names);
    return 0;
}

void fn_dealloc(PyObject* self) {
    // Untracked first so that the collector cannot visit the object while its fields are being
    // released; weak references are cleared while the fields are still intact.
    PyObject_GC_UnTrack(self);
    if (as_fn(self)->weakrefs) PyObject_ClearWeakRefs(self);
    fn_clear(self);
    PyObject_GC_Del(self);
}

}  // namespace

// Idempotent: a later call returns at once and keeps the name given by the first caller.
void ready_function_type(const char* module) {
    if (FunctionType.tp_flags & Py_TPFLAGS_READY) return;
    function_type_name = std::string(module) + ".function";
    FunctionType.tp_name = function_type_name.c_str();
    FunctionType.tp_basicsize = sizeof(FunctionObject);
    // HAVE_VECTORCALL with tp_vectorcall_offset makes calls read each instance's vectorcall field,
    // and PyVectorcall_Call serves callers that pass a tuple and a dict.
    FunctionType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                            Py_TPFLAGS_METHOD_DESCRIPTOR;
    FunctionType.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
    FunctionType.tp_call = PyVectorcall_Call;
    FunctionType.tp_descr_get = fn_descr_get;
    FunctionType.tp_repr = fn_repr;
    FunctionType.tp_traverse = fn_traverse;
    FunctionType.tp_clear = fn_clear;
    FunctionType.tp_dealloc = fn_dealloc;
    FunctionType.tp_getset = fn_getset;
    FunctionType.tp_members = fn_members;
    FunctionType.tp_methods = fn_methods;
    FunctionType.tp_dictoffset = offsetof(FunctionObject, dict);
    FunctionType.tp_weaklistoffset = offsetof(FunctionObject, weakrefs);
    if (PyType_Ready(&FunctionType) < 0) throw py::error_already_set();
}

// Takes ownership of qualname and of defaults, kwdefaults, annotations and captured when these are
// not None; the Shape gives parameter order and kinds.
py::object make(py::handle globals, py::str qualname, const Shape& params, Impl impl,
                py::object defaults, py::object kwdefaults, py::object annotations,
                py::object captured, const ClosureDef* cdef) {
    // Checked before allocating, because the kinds array and the call slots hold only kMaxParams
    // entries.
    if (params.size() > static_cast<size_t>(kMaxParams))
        throw std::length_error("function '" + std::string(qualname) + "' has more than " +
                                std::to_string(kMaxParams) + " parameters");
    if (!(FunctionType.tp_flags & Py_TPFLAGS_READY))
        raise(PyExc_SystemError,
              "functions are made only after the root module's importer is installed");
    // PyObject_GC_New leaves the fields uninitialised, so each one is assigned below before the
    // object is tracked.
    FunctionObject* f = PyObject_GC_New(FunctionObject, &FunctionType);
    if (!f) throw py::error_already_set();
    f->vectorcall = fn_vectorcall;
    std::string q = qualname;
    // name is the part after the last dot: "Cls.f" gives "f", and "f" stays "f".
    auto dot = q.rfind('.');
    f->name = py::str(dot == std::string::npos ? q : q.substr(dot + 1)).release().ptr();
    PyUnicode_InternInPlace(&f->name);
    f->qualname = qualname.release().ptr();
    // A borrowed lookup; a globals dict without __name__ gives __module__ None.
    PyObject* modname = PyDict_GetItemString(globals.ptr(), "__name__");
    f->module = Py_NewRef(modname ? modname : Py_None);
    f->doc = Py_NewRef(Py_None);
    f->globals = Py_NewRef(globals.ptr());
    // Takes the builtins of the frame running make.
    f->builtins = Py_NewRef(PyEval_GetBuiltins());
    f->defaults = defaults.is_none() ? nullptr : defaults.release().ptr();
    f->kwdefaults = kwdefaults.is_none() ? nullptr : kwdefaults.release().ptr();
    f->annotations = annotations.is_none() ? nullptr : annotations.release().ptr();
    f->dict = nullptr;
    f->weakrefs = nullptr;
    f->signature = nullptr;
    f->code = nullptr;
    f->captured = captured.is_none() ? nullptr : captured.release().ptr();
    f->owner = nullptr;
    f->cdef = cdef;
    f->impl = impl;
    f->nparams = static_cast<int>(params.size());
    f->argcount = 0;
    // -1 marks the absence of *args or **kwargs until the loop below records a slot index.
    f->varpos = f->varkw = -1;
    // Example: parameters (a PosOrKw, b PosOrKw, rest VarPos, k KwOnly) give argcount 2, varpos 2
    // and varkw -1.
    f->names = PyTuple_New(f->nparams);
    for (int i = 0; i < f->nparams; ++i) {
        // PyTuple_SET_ITEM steals the interned name, so the tuple now owns it.
        PyObject* name = PyUnicode_InternFromString(params[i].first);
        PyTuple_SET_ITEM(f->names, i, name);
        f->kinds[i] = params[i].second;
        if (f->kinds[i] == Kind::PosOrKw) ++f->argcount;
        if (f->kinds[i] == Kind::VarPos) f->varpos = i;
        if (f->kinds[i] == Kind::VarKw) f->varkw = i;
    }
    // Tracked only now, when every field that fn_traverse visits has been set.
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
}

// Defaults of positional parameters go into a tuple in declaration order, and those of
// keyword-only parameters into a dict keyed by name. Empty collections are passed as None, so
// those fields stay null.
py::object function(py::handle module, const std::string& qualname, std::vector<Param> params,
                    Impl impl, py::object return_annot) {
    Shape shape;
    py::list defaults;
    py::dict kwdefaults, annotations;
    for (auto& p : params) {
        shape.emplace_back(p.name, p.kind);
        if (p.def) {
            if (p.kind == Kind::KwOnly)
                kwdefaults[p.name] = p.def;
            else
                defaults.append(p.def);
        }
        if (p.annot) annotations[p.name] = p.annot;
    }
    // The return annotation is stored under "return", as in a def's __annotations__.
    if (return_annot) annotations["return"] = return_annot;
    // The module's __dict__ becomes the globals, so __module__ takes the module's __name__.
    py::object globals = module.attr("__dict__");
    return make(globals, py::str(qualname), shape, impl,
                defaults.empty() ? py::none() : py::object(py::tuple(defaults)),
                kwdefaults.empty() ? py::none() : py::object(kwdefaults),
                annotations.empty() ? py::none() : py::object(annotations), py::none(), nullptr);
}

bool is_function(py::handle o) { return Py_TYPE(o.ptr()) == &FunctionType; }

bool runs_impl(py::handle o, Impl impl) { return is_function(o) && as_fn(o.ptr())->impl == impl; }

// A bound method passes only if it is bound to this very self and its function is a runtime
// function running impl.
bool is_own_method(py::handle method, py::handle self, Impl impl) {
    if (!PyMethod_Check(method.ptr())) return false;
    return PyMethod_GET_SELF(method.ptr()) == self.ptr() &&
           runs_impl(PyMethod_GET_FUNCTION(method.ptr()), impl);
}

// Objects that are not runtime functions are ignored; a later call replaces the class recorded
// earlier.
void set_owner(py::handle fn, py::handle cls) {
    if (!is_function(fn)) return;
    Py_XSETREF(as_fn(fn.ptr())->owner, Py_NewRef(cls.ptr()));
}

}  // namespace rt
