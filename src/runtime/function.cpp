#include "runtime/function.hpp"

#include "runtime/errors.hpp"

#include <map>
#include <stdexcept>
#include <structmember.h>

namespace rt {

namespace {

constexpr int kMaxParams = 32;

PyTypeObject FunctionType = {PyVarObject_HEAD_INIT(nullptr, 0)};

}  // namespace

struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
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
    PyObject* signature;    // cached inspect.Signature
    PyObject* code;         // cached synthesised code object
    PyObject* captured;     // tuple for closures, else nullptr
    PyObject* owner;        // class of a method, for super()
    PyObject* names;        // tuple of interned parameter names
    const ClosureDef* cdef;
    Impl impl;
    int nparams;
    int argcount;           // positional-or-keyword parameters
    int varpos;             // slot of *args, or -1
    int varkw;              // slot of **kwargs, or -1
    Kind kinds[kMaxParams];
};

namespace {

FunctionObject* as_fn(PyObject* o) { return reinterpret_cast<FunctionObject*>(o); }

void clear_signature(FunctionObject* f) { Py_CLEAR(f->signature); }

// --- argument binding, with CPython's own messages -------------------------

void missing_arguments(FunctionObject* f, const char* kind, PyObject* missing /* list of str */) {
    Py_ssize_t len = PyList_GET_SIZE(missing);
    py::list reprs;
    for (Py_ssize_t i = 0; i < len; ++i) reprs.append(py::repr(PyList_GET_ITEM(missing, i)));
    py::str joined;
    if (len == 1) {
        joined = reprs[0];
    } else if (len == 2) {
        joined = py::str("{} and {}").format(reprs[0], reprs[1]);
    } else {
        py::list head = reprs[py::slice(0, len - 2, 1)];
        joined = py::str("{}, {}, and {}").format(py::str(", ").attr("join")(head), reprs[len - 2],
                                                 reprs[len - 1]);
    }
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required %s argument%s: %U", f->qualname, len,
                 kind, len == 1 ? "" : "s", joined.ptr());
}

void too_many_positional(FunctionObject* f, Py_ssize_t given, PyObject* const* slots) {
    Py_ssize_t kwonly_given = 0;
    for (int i = 0; i < f->nparams; ++i)
        if (f->kinds[i] == Kind::KwOnly && slots[i]) ++kwonly_given;
    Py_ssize_t defcount = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
    py::str sig;
    bool plural;
    if (defcount) {
        plural = true;
        sig = py::str("from {} to {}").format(f->argcount - defcount, f->argcount);
    } else {
        plural = f->argcount != 1;
        sig = py::str(std::to_string(f->argcount));
    }
    py::str kwonly_sig("");
    if (kwonly_given) {
        kwonly_sig = py::str(" positional argument" + std::string(given != 1 ? "s" : "") + " (and " +
                             std::to_string(kwonly_given) + " keyword-only argument" +
                             (kwonly_given != 1 ? "s" : "") + ")");
    }
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd%U %s given",
                 f->qualname, sig.ptr(), plural ? "s" : "", given, kwonly_sig.ptr(),
                 given == 1 && !kwonly_given ? "was" : "were");
}

int find_keyword(FunctionObject* f, PyObject* key) {
    for (int i = 0; i < f->nparams; ++i) {
        if (PyTuple_GET_ITEM(f->names, i) == key && f->kinds[i] != Kind::VarPos &&
            f->kinds[i] != Kind::VarKw)
            return i;
    }
    for (int i = 0; i < f->nparams; ++i) {
        if (f->kinds[i] == Kind::VarPos || f->kinds[i] == Kind::VarKw) continue;
        if (PyUnicode_Compare(PyTuple_GET_ITEM(f->names, i), key) == 0) return i;
    }
    if (PyErr_Occurred()) PyErr_Clear();
    return -1;
}

// Fills `slots` (owned references) from a vectorcall; false with an error set on failure.
bool bind(FunctionObject* f, PyObject* const* args, Py_ssize_t n, PyObject* kwnames,
          PyObject** slots) {
    Py_ssize_t ncopy = n < f->argcount ? n : f->argcount;
    for (Py_ssize_t i = 0; i < ncopy; ++i) slots[i] = Py_NewRef(args[i]);
    if (f->varpos >= 0) {
        Py_ssize_t extra = n - ncopy;
        PyObject* t = PyTuple_New(extra);
        if (!t) return false;
        for (Py_ssize_t i = 0; i < extra; ++i) PyTuple_SET_ITEM(t, i, Py_NewRef(args[ncopy + i]));
        slots[f->varpos] = t;
    }
    if (f->varkw >= 0) {
        slots[f->varkw] = PyDict_New();
        if (!slots[f->varkw]) return false;
    }
    Py_ssize_t nk = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t j = 0; j < nk; ++j) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, j);
        PyObject* value = args[n + j];
        int idx = find_keyword(f, key);
        if (idx < 0) {
            if (f->varkw >= 0) {
                if (PyDict_SetItem(slots[f->varkw], key, value) < 0) return false;
                continue;
            }
            PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'",
                         f->qualname, key);
            return false;
        }
        if (slots[idx]) {
            PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", f->qualname,
                         key);
            return false;
        }
        slots[idx] = Py_NewRef(value);
    }
    if (n > f->argcount && f->varpos < 0) {
        too_many_positional(f, n, slots);
        return false;
    }
    Py_ssize_t defcount = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
    Py_ssize_t first_default = f->argcount - defcount;
    py::list missing;
    for (int i = 0; i < f->argcount; ++i) {
        if (slots[i]) continue;
        if (i >= first_default)
            slots[i] = Py_NewRef(PyTuple_GET_ITEM(f->defaults, i - first_default));
        else
            missing.append(PyTuple_GET_ITEM(f->names, i));
    }
    if (!missing.empty()) {
        missing_arguments(f, "positional", missing.ptr());
        return false;
    }
    for (int i = 0; i < f->nparams; ++i) {
        if (f->kinds[i] != Kind::KwOnly || slots[i]) continue;
        PyObject* name = PyTuple_GET_ITEM(f->names, i);
        PyObject* d = f->kwdefaults ? PyDict_GetItemWithError(f->kwdefaults, name) : nullptr;
        if (d)
            slots[i] = Py_NewRef(d);
        else if (PyErr_Occurred())
            return false;
        else
            missing.append(name);
    }
    if (!missing.empty()) {
        missing_arguments(f, "keyword-only", missing.ptr());
        return false;
    }
    return true;
}

PyObject* fn_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                        PyObject* kwnames) {
    FunctionObject* f = as_fn(callable);
    PyObject* slots[kMaxParams] = {};
    PyObject* result = nullptr;
    try {
        if (bind(f, args, PyVectorcall_NARGS(nargsf), kwnames, slots)) {
            Args a(f, slots);
            result = f->impl(a).release().ptr();
        }
    } catch (...) {
        translate_current_exception();
    }
    for (int i = 0; i < f->nparams; ++i) Py_XDECREF(slots[i]);
    return result;
}

// --- introspection ---------------------------------------------------------

PyObject* build_signature(FunctionObject* f) {
    py::module_ inspect = py::module_::import("inspect");
    py::object Parameter = inspect.attr("Parameter");
    py::object empty = Parameter.attr("empty");
    py::dict annotations = f->annotations ? py::reinterpret_borrow<py::dict>(f->annotations)
                                          : py::dict();
    Py_ssize_t defcount = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
    Py_ssize_t first_default = f->argcount - defcount;
    py::list params;
    for (int i = 0; i < f->nparams; ++i) {
        py::handle name = PyTuple_GET_ITEM(f->names, i);
        const char* kind = "POSITIONAL_OR_KEYWORD";
        py::object def = empty;
        switch (f->kinds[i]) {
            case Kind::PosOrKw:
                if (i >= first_default)
                    def = py::reinterpret_borrow<py::object>(
                        PyTuple_GET_ITEM(f->defaults, i - first_default));
                break;
            case Kind::VarPos: kind = "VAR_POSITIONAL"; break;
            case Kind::KwOnly:
                kind = "KEYWORD_ONLY";
                if (f->kwdefaults && PyDict_Contains(f->kwdefaults, name.ptr()) == 1)
                    def = py::reinterpret_borrow<py::object>(
                        PyDict_GetItem(f->kwdefaults, name.ptr()));
                break;
            case Kind::VarKw: kind = "VAR_KEYWORD"; break;
        }
        py::object annot = annotations.contains(name) ? py::object(annotations[name]) : empty;
        params.append(Parameter(name, Parameter.attr(kind), py::arg("default") = def,
                                py::arg("annotation") = annot));
    }
    py::object ret = annotations.contains("return") ? py::object(annotations["return"]) : empty;
    return inspect.attr("Signature")(params, py::arg("return_annotation") = ret).release().ptr();
}

PyObject* build_code(FunctionObject* f) {
    std::string src = "def _(";
    bool star = false;
    for (int i = 0; i < f->nparams; ++i) {
        std::string name = py::str(PyTuple_GET_ITEM(f->names, i));
        if (i) src += ", ";
        switch (f->kinds[i]) {
            case Kind::PosOrKw: src += name; break;
            case Kind::VarPos: src += "*" + name; star = true; break;
            case Kind::KwOnly:
                if (!star) { src += "*, "; star = true; }
                src += name;
                break;
            case Kind::VarKw: src += "**" + name; break;
        }
    }
    src += "): pass\n";
    py::object filename = py::str("<dorv>");
    if (PyObject* file = PyDict_GetItemString(f->globals, "__file__")) filename = py::str(file);
    py::object compile = py::module_::import("builtins").attr("compile");
    py::object module_code = compile(src, filename, "exec");
    py::object code = module_code.attr("co_consts")[py::int_(0)];
    return code.attr("replace")(py::arg("co_name") = py::handle(f->name),
                                py::arg("co_qualname") = py::handle(f->qualname))
        .release()
        .ptr();
}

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
    if (f->captured) {
        PyErr_SetString(PyExc_AttributeError, "nested dorv functions carry no code object");
        return nullptr;
    }
    return cached<build_code>(f, f->code);
}

PyObject* get_class(PyObject* self, void*) {
    // Plain functions pass isinstance(f, types.FunctionType), which
    // inspect.isfunction (and so scikit-learn's metadata routing) relies on.
    if (as_fn(self)->captured) return Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(self)));
    return Py_NewRef(reinterpret_cast<PyObject*>(&PyFunction_Type));
}

PyObject* get_str_attr(PyObject* value) { return Py_NewRef(value); }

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
int set_qualname(PyObject* self, PyObject* v, void*) {
    FunctionObject* f = as_fn(self);
    Py_CLEAR(f->code);
    return set_str_attr(f->qualname, v, "__qualname__");
}

PyObject* get_defaults(PyObject* self, void*) {
    FunctionObject* f = as_fn(self);
    return Py_NewRef(f->defaults ? f->defaults : Py_None);
}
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

PyObject* get_annotations(PyObject* self, void*) {
    FunctionObject* f = as_fn(self);
    if (!f->annotations && !(f->annotations = PyDict_New())) return nullptr;
    return Py_NewRef(f->annotations);
}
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
PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }
PyObject* get_type_params(PyObject*, void*) { return PyTuple_New(0); }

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

PyMemberDef fn_members[] = {
    {"__module__", T_OBJECT, offsetof(FunctionObject, module), 0, nullptr},
    {"__doc__", T_OBJECT, offsetof(FunctionObject, doc), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

PyObject* fn_reduce(PyObject* self, PyObject*) {
    FunctionObject* f = as_fn(self);
    if (!f->captured) return Py_NewRef(f->qualname);  // pickled as a global by qualified name
    try {
        py::object rebuild = py::module_::import("dorv._runtime").attr("_rebuild_closure");
        py::object defaults = py::reinterpret_borrow<py::object>(f->defaults ? f->defaults : Py_None);
        py::object kwdefaults =
            py::reinterpret_borrow<py::object>(f->kwdefaults ? f->kwdefaults : Py_None);
        return py::make_tuple(rebuild, py::make_tuple(py::handle(f->module), py::handle(f->qualname),
                                                      py::handle(f->captured), defaults, kwdefaults))
            .release()
            .ptr();
    } catch (...) {
        translate_current_exception();
        return nullptr;
    }
}

PyMethodDef fn_methods[] = {{"__reduce__", fn_reduce, METH_NOARGS, nullptr},
                            {nullptr, nullptr, 0, nullptr}};

PyObject* fn_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject* fn_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_fn(self)->qualname, self);
}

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
    PyObject_GC_UnTrack(self);
    if (as_fn(self)->weakrefs) PyObject_ClearWeakRefs(self);
    fn_clear(self);
    PyObject_GC_Del(self);
}

std::map<std::string, const ClosureDef*>& closure_registry() {
    static std::map<std::string, const ClosureDef*> registry;  // holds no Python objects
    return registry;
}

std::string closure_key(const std::string& module, const std::string& qualname) {
    return module + ":" + qualname;
}

// The common constructor of plain functions and closures.
py::object make(py::handle globals, py::str qualname, const std::vector<std::pair<const char*, Kind>>& params,
                Impl impl, py::object defaults, py::object kwdefaults, py::object annotations,
                py::object captured, const ClosureDef* cdef) {
    if (params.size() > static_cast<size_t>(kMaxParams))
        throw std::length_error("too many parameters for a dorv function");
    ready_function_type();
    FunctionObject* f = PyObject_GC_New(FunctionObject, &FunctionType);
    if (!f) throw py::error_already_set();
    f->vectorcall = fn_vectorcall;
    std::string q = qualname;
    auto dot = q.rfind('.');
    f->name = py::str(dot == std::string::npos ? q : q.substr(dot + 1)).release().ptr();
    PyUnicode_InternInPlace(&f->name);
    f->qualname = qualname.release().ptr();
    PyObject* modname = PyDict_GetItemString(globals.ptr(), "__name__");
    f->module = Py_NewRef(modname ? modname : Py_None);
    f->doc = Py_NewRef(Py_None);
    f->globals = Py_NewRef(globals.ptr());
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
    f->varpos = f->varkw = -1;
    f->names = PyTuple_New(f->nparams);
    for (int i = 0; i < f->nparams; ++i) {
        PyObject* name = PyUnicode_InternFromString(params[i].first);
        PyTuple_SET_ITEM(f->names, i, name);
        f->kinds[i] = params[i].second;
        if (f->kinds[i] == Kind::PosOrKw) ++f->argcount;
        if (f->kinds[i] == Kind::VarPos) f->varpos = i;
        if (f->kinds[i] == Kind::VarKw) f->varkw = i;
    }
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
}

}  // namespace

void ready_function_type() {
    if (FunctionType.tp_flags & Py_TPFLAGS_READY) return;
    FunctionType.tp_name = "dorv._runtime.function";
    FunctionType.tp_basicsize = sizeof(FunctionObject);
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

py::object function(py::handle module, const std::string& qualname, std::vector<Param> params,
                    Impl impl, py::object return_annot) {
    std::vector<std::pair<const char*, Kind>> shape;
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
    if (return_annot) annotations["return"] = return_annot;
    py::object globals = module.attr("__dict__");
    return make(globals, py::str(qualname), shape, impl,
                defaults.empty() ? py::none() : py::object(py::tuple(defaults)),
                kwdefaults.empty() ? py::none() : py::object(kwdefaults),
                annotations.empty() ? py::none() : py::object(annotations), py::none(), nullptr);
}

ClosureDef::ClosureDef(const char* module_, const char* qualname_,
                       std::vector<std::pair<const char*, Kind>> params_, Impl impl_)
    : module(module_), qualname(qualname_), params(std::move(params_)), impl(impl_) {
    closure_registry()[closure_key(module, qualname)] = this;
}

py::object closure(const ClosureDef& def, py::tuple captured) {
    py::object globals = py::module_::import(def.module).attr("__dict__");
    return make(globals, py::str(def.qualname), def.params, def.impl, py::none(), py::none(),
                py::none(), captured, &def);
}

py::object rebuild_closure(py::handle module_name, py::handle qualname, py::handle captured,
                           py::handle defaults, py::handle kwdefaults) {
    std::string key = closure_key(py::str(module_name), py::str(qualname));
    py::module_::import("importlib").attr("import_module")(module_name);
    auto it = closure_registry().find(key);
    if (it == closure_registry().end())
        raise(PyExc_ValueError, "unknown dorv closure " + key);
    py::object fn = closure(*it->second, py::reinterpret_borrow<py::tuple>(captured));
    fn.attr("__defaults__") = defaults;
    fn.attr("__kwdefaults__") = kwdefaults;
    return fn;
}

bool is_function(py::handle o) { return Py_TYPE(o.ptr()) == &FunctionType; }

Impl impl_of(py::handle o) { return is_function(o) ? as_fn(o.ptr())->impl : nullptr; }

void set_owner(py::handle fn, py::handle cls) {
    if (!is_function(fn)) return;
    Py_XSETREF(as_fn(fn.ptr())->owner, Py_NewRef(cls.ptr()));
}

py::object Args::global(const char* name) const {
    PyObject* key = PyUnicode_InternFromString(name);
    if (!key) throw py::error_already_set();
    PyObject* v = PyDict_GetItemWithError(fn_->globals, key);
    if (!v && !PyErr_Occurred()) v = PyDict_GetItemWithError(fn_->builtins, key);
    Py_DECREF(key);
    if (v) return py::reinterpret_borrow<py::object>(v);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    throw py::error_already_set();
}

size_t Args::size() const { return static_cast<size_t>(fn_->nparams); }

py::handle Args::name(size_t i) const { return PyTuple_GET_ITEM(fn_->names, i); }

py::handle Args::captured(size_t i) const { return PyTuple_GET_ITEM(fn_->captured, i); }

py::dict Args::globals() const { return py::reinterpret_borrow<py::dict>(fn_->globals); }

py::object Args::super() const {
    if (!fn_->owner) raise(PyExc_RuntimeError, "super(): __class__ cell not found");
    PyObject* s = PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type),
                                               fn_->owner, slots_[0], nullptr);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

}  // namespace rt
