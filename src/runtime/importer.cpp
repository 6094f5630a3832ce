/*
 * Implements the meta-path finder and loader that serves a Package's module table, plus the
 * helpers that install the importer and look it up. install_importer readies the importer and
 * function types, removes any earlier importer from sys.meta_path and the interpreter state dict,
 * then builds a new one, stores it in the state dict under the type's name and puts it first on
 * sys.meta_path. Importing a table module calls find_spec, which builds a ModuleSpec whose origin
 * is the would-be source path, and then exec_module, which runs module_prologue followed by the
 * module's body. importer() and package() read the importer back from the state dict, so both
 * raise ImportError before install_importer has run.
 */
#include "runtime/importer.hpp"

#include "runtime/errors.hpp"
#include "runtime/function_object.hpp"

#include <pybind11/eval.h>

#include <string>

namespace rt {

namespace {

// The importer instance: a __dict__ holding attributes such as base_dir and tick, and a pointer to
// the served Package, which the importer does not own and which must outlive it.
struct ImporterObject {
    PyObject_HEAD PyObject* dict;
    const Package* package;
};

PyTypeObject ImporterType = {PyVarObject_HEAD_INIT(nullptr, 0)};
// The type's name; it is also the key of the importer in the interpreter's state dict.
std::string importer_type_name;

py::object meta_path() { return py::module_::import("sys").attr("meta_path"); }

// Exact type match, used to find the runtime's importers in sys.meta_path.
bool is_importer(py::handle o) { return Py_TYPE(o.ptr()) == &ImporterType; }

const Package& package_of(PyObject* self) {
    return *reinterpret_cast<ImporterObject*>(self)->package;
}

// Linear search by full dotted name; returns null when the name is not in the table.
const ModuleDef* find_in(const Package& package, std::string_view name) {
    for (const ModuleDef& def : package.modules)
        if (name == def.name) return &def;
    return nullptr;
}

py::object base_dir_of(py::handle self) { return self.attr("base_dir"); }

// Only fullname is read; path and target are accepted and ignored. Names outside the table and the
// root module give None, leaving them to other finders.
PyObject* find_spec(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    try {
        if (nargs < 1 || !PyUnicode_Check(args[0]))
            raise(PyExc_TypeError, "find_spec(fullname, path=None, target=None)");
        std::string name = py::str(args[0]);
        const Package& package = package_of(self);
        const ModuleDef* def = find_in(package, name);
        if (!def || name == package.root) Py_RETURN_NONE;
        py::str file = module_file(base_dir_of(self), def->name, def->package);
        py::object spec = py::module_::import("importlib.machinery")
                              .attr("ModuleSpec")(name, py::handle(self), py::arg("origin") = file,
                                                  py::arg("is_package") = def->package);
        // has_location lets importlib set __file__ from origin.
        spec.attr("has_location") = true;
        // Packages get their own directory as the only search location, which marks the spec as a
        // package's.
        if (def->package) {
            py::list locations;
            locations.append(py::module_::import("os.path").attr("dirname")(file));
            spec.attr("submodule_search_locations") = locations;
        }
        return spec.release().ptr();
    } catch (...) {
        translate_current_exception();
        return nullptr;
    }
}

// Returning None makes importlib create its default module object.
PyObject* create_module(PyObject*, PyObject*) { Py_RETURN_NONE; }

// The module is found by its spec's name. The prologue sets the standard attributes before the
// body runs, so the body can overwrite them.
PyObject* exec_module(PyObject* self, PyObject* module) {
    try {
        py::module_ m = py::reinterpret_borrow<py::module_>(module);
        std::string name = py::str(m.attr("__spec__").attr("name"));
        const Package& package = package_of(self);
        const ModuleDef* def = find_in(package, name);
        if (!def) raise(PyExc_ImportError, std::string(package.root) + " does not serve " + name);
        module_prologue(m, def->name, def->package);
        def->body(m);
        Py_RETURN_NONE;
    } catch (...) {
        translate_current_exception();
        return nullptr;
    }
}

PyObject* importer_repr(PyObject* self) {
    return PyUnicode_FromFormat("<%s importer>", package_of(self).root);
}

int importer_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<ImporterObject*>(self)->dict);
    return 0;
}
int importer_clear(PyObject* self) {
    Py_CLEAR(reinterpret_cast<ImporterObject*>(self)->dict);
    return 0;
}
void importer_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    importer_clear(self);
    PyObject_GC_Del(self);
}

// find_spec has the fastcall signature, so its pointer is cast through a generic function pointer
// to fit PyMethodDef.
PyMethodDef importer_methods[] = {
    {"find_spec", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(find_spec)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"create_module", create_module, METH_O, nullptr},
    {"exec_module", exec_module, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr}};

void ready_importer_type(const char* module) {
    // Idempotent like ready_function_type: the first name given stays.
    if (ImporterType.tp_flags & Py_TPFLAGS_READY) return;
    importer_type_name = std::string(module) + ".Importer";
    ImporterType.tp_name = importer_type_name.c_str();
    ImporterType.tp_basicsize = sizeof(ImporterObject);
    ImporterType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    ImporterType.tp_dictoffset = offsetof(ImporterObject, dict);
    ImporterType.tp_methods = importer_methods;
    ImporterType.tp_repr = importer_repr;
    ImporterType.tp_traverse = importer_traverse;
    ImporterType.tp_clear = importer_clear;
    ImporterType.tp_dealloc = importer_dealloc;
    if (PyType_Ready(&ImporterType) < 0) throw py::error_already_set();
}

}  // namespace

// Joins base_dir with the parts of the dotted name: module "pkg.sub.mod" gives
// base_dir/pkg/sub/mod.py, and package "pkg.sub" gives base_dir/pkg/sub/__init__.py.
py::str module_file(py::handle base_dir, const char* name, bool package) {
    py::object join = py::module_::import("os.path").attr("join");
    py::list parts = py::str(name).attr("split")(".");
    py::object path = py::reinterpret_borrow<py::object>(base_dir);
    size_t n = parts.size();
    for (size_t i = 0; i < n; ++i) {
        bool last = i + 1 == n;
        py::str part = parts[i];
        path = join(path, last && !package ? py::str(std::string(part) + ".py") : part);
    }
    if (package) path = join(path, "__init__.py");
    return py::str(path);
}

void remove_importer() {
    py::list mp = meta_path();
    // Pops from the end so that removing an entry does not shift the indices still to be visited.
    for (Py_ssize_t i = static_cast<Py_ssize_t>(mp.size()) - 1; i >= 0; --i)
        if (is_importer(mp[i])) mp.attr("pop")(i);
    const char* key = ImporterType.tp_name;
    PyObject* state = PyInterpreterState_GetDict(PyInterpreterState_Get());
    // Deletes the entry only after a lookup finds it, so a missing key raises nothing.
    if (key && state && PyDict_GetItemString(state, key)) PyDict_DelItemString(state, key);
}

py::object install_importer(const Package& package, py::handle base_dir) {
    // Both types are readied before any module is served, since make refuses to build functions
    // until the function type is ready.
    ready_importer_type(package.helpers);
    ready_function_type(package.helpers);
    // Removes earlier importers so that the list and the state dict hold only the new one.
    remove_importer();
    ImporterObject* imp = PyObject_GC_New(ImporterObject, &ImporterType);
    if (!imp) throw py::error_already_set();
    imp->dict = nullptr;
    imp->package = &package;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(imp));
    py::object self = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(imp));
    self.attr("base_dir") = base_dir;
    // A Python no-op: calling it runs the eval loop's breaker (signals,
    // pending calls, GIL hand-over, asynchronous exceptions).
    py::dict scope;
    py::exec("def _tick():\n    pass\n", scope);
    self.attr("tick") = scope["_tick"];
    PyObject* state = PyInterpreterState_GetDict(PyInterpreterState_Get());
    // The state dict holds the importer for each interpreter, keyed by the type's name; importer()
    // reads it back from there.
    if (!state || PyDict_SetItemString(state, ImporterType.tp_name, self.ptr()) < 0)
        throw py::error_already_set();
    py::list mp = meta_path();
    // Inserted first so that this finder is consulted before the standard path-based finders.
    mp.insert(0, self);
    return self;
}

py::object importer() {
    const char* key = ImporterType.tp_name;
    PyObject* state = PyInterpreterState_GetDict(PyInterpreterState_Get());
    // A borrowed reference from the state dict, turned into a new reference by reinterpret_borrow.
    PyObject* imp = key && state ? PyDict_GetItemString(state, key) : nullptr;
    if (!imp) raise(PyExc_ImportError, "the package's importer is not installed");
    return py::reinterpret_borrow<py::object>(imp);
}

const Package& package() { return package_of(importer().ptr()); }

void module_prologue(py::module_ m, const char* name, bool package) {
    py::str file = module_file(base_dir_of(importer()), name, package);
    m.attr("__doc__") = py::none();
    m.attr("__file__") = file;
    // Only the root gets a fresh spec and a __path__, because find_spec does not serve it.
    if (std::string_view(name) == rt::package().root) {
        py::list path;
        path.append(py::module_::import("os.path").attr("dirname")(file));
        m.attr("__path__") = path;
        py::object spec =
            py::module_::import("importlib.machinery")
                .attr("ModuleSpec")(name, m.attr("__loader__"), py::arg("origin") = file,
                                    py::arg("is_package") = true);
        spec.attr("submodule_search_locations") = path;
        spec.attr("has_location") = true;
        m.attr("__spec__") = spec;
    }
    // Other modules keep the spec the finder built from these same values.
    m.attr("__cached__") = py::none();
    std::string parent = name;
    // For a module, __package__ is the name up to the last dot, so "pkg.sub.mod" gives "pkg.sub";
    // a package is its own __package__.
    if (!package) parent = parent.substr(0, parent.rfind('.'));
    m.attr("__package__") = py::str(parent);
}

}  // namespace rt
