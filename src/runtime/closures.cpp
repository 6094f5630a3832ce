/*
 * Keeps a process-wide map from "module:qualname" to each ClosureDef, filled as definitions are
 * constructed. A pickled closure is rebuilt by importing its module, finding the definition under
 * that key and instantiating it with the captured tuple.
 */
#include "runtime/closures.hpp"

#include "runtime/errors.hpp"

#include <map>
#include <string>

namespace rt {

namespace {

std::map<std::string, const ClosureDef*>& closure_registry() {
    static std::map<std::string, const ClosureDef*> registry;  // holds no Python objects
    return registry;
}

std::string closure_key(const std::string& module, const std::string& qualname) {
    return module + ":" + qualname;
}

}  // namespace

ClosureDef::ClosureDef(const char* module_, const char* qualname_,
                       std::vector<std::pair<const char*, Kind>> params_, Impl impl_)
    : module(module_), qualname(qualname_), params(std::move(params_)), impl(impl_) {
    // A later definition with the same module and qualified name replaces the earlier entry.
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
    // The import runs before the registry lookup.
    py::module_::import("importlib").attr("import_module")(module_name);
    auto it = closure_registry().find(key);
    if (it == closure_registry().end()) raise(PyExc_ValueError, "unknown closure " + key);
    py::object fn = closure(*it->second, py::reinterpret_borrow<py::tuple>(captured));
    // Defaults are restored after creation, because closure() builds the function with none.
    fn.attr("__defaults__") = defaults;
    fn.attr("__kwdefaults__") = kwdefaults;
    return fn;
}

}  // namespace rt
