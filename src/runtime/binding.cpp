/*
 * Binds vectorcall arguments to parameter slots the way CPython binds a Python function's call.
 * Positionals fill the first argcount slots and any surplus goes into the *args tuple. Keywords
 * are matched by name or collected into **kwargs. Positional defaults and then keyword-only
 * defaults fill the remaining gaps. The error paths build CPython-style TypeError texts for
 * missing, duplicate, unexpected and surplus arguments. Args then reads the bound slots together
 * with the function's globals, builtins, captured tuple and owner.
 */
#include "runtime/binding.hpp"

#include "runtime/errors.hpp"

#include <string>

namespace rt {

namespace {

// Joins the quoted names: 'a' for one, 'a' and 'b' for two, and 'a', 'b', and 'c' for three or
// more. With three or more, the head is comma-joined before the last two.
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
        joined = py::str("{}, {}, and {}")
                     .format(py::str(", ").attr("join")(head), reprs[len - 2], reprs[len - 1]);
    }
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required %s argument%s: %U", f->qualname, len,
                 kind, len == 1 ? "" : "s", joined.ptr());
}

// Keyword-only slots already filled by this call are counted into the message. When defaults exist
// the accepted range is shown: argcount 3 with 1 default reads "from 2 to 3".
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
        kwonly_sig = py::str(" positional argument" + std::string(given != 1 ? "s" : "") +
                             " (and " + std::to_string(kwonly_given) + " keyword-only argument" +
                             (kwonly_given != 1 ? "s" : "") + ")");
    }
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd%U %s given",
                 f->qualname, sig.ptr(), plural ? "s" : "", given, kwonly_sig.ptr(),
                 given == 1 && !kwonly_given ? "was" : "were");
}

// The first pass compares by identity, which catches interned names cheaply; the second compares
// by value. Variadic parameters never match a keyword. A comparison error is cleared and the key
// is treated as unknown.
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

}  // namespace

bool bind(FunctionObject* f, PyObject* const* args, Py_ssize_t n, PyObject* kwnames,
          PyObject** slots) {
    // Slots must arrive all null, because a non-null slot is read as already bound. On a false
    // return, references already stored stay in slots for the caller to release.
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
        // Keyword values follow the n positionals in args, in kwnames order.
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
        // A slot filled positionally or by an earlier keyword is a duplicate.
        if (slots[idx]) {
            PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", f->qualname,
                         key);
            return false;
        }
        slots[idx] = Py_NewRef(value);
    }
    // Surplus positionals are reported only after keywords are bound, so an unexpected or
    // duplicate keyword is reported first.
    if (n > f->argcount && f->varpos < 0) {
        too_many_positional(f, n, slots);
        return false;
    }
    Py_ssize_t defcount = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
    // Defaults cover the last defcount positional parameters. With argcount 4 and 2 defaults,
    // slots 2 and 3 take defaults, and empty slots 0 or 1 are reported missing.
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
    // The missing list is empty here. Keyword-only defaults are looked up by name in kwdefaults: a
    // lookup error aborts the bind, and a miss is recorded as missing.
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

// Searches globals and then builtins, as a name lookup in a function body does. A lookup error
// other than a plain miss propagates instead of falling through to builtins.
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

// Calls super(owner, first bound argument), the pair that a zero-argument super() inside a method
// resolves to.
py::object Args::super() const {
    if (!fn_->owner) raise(PyExc_RuntimeError, "super(): __class__ cell not found");
    PyObject* s = PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type),
                                               fn_->owner, slots_[0], nullptr);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

}  // namespace rt
