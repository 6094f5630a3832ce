/*
 * Builds a class as a class statement would. prepare_class picks the metaclass and namespace, the
 * members are stored, and the metaclass is called. Every member that is a runtime function, or
 * wraps one, is then given the new class as its owner.
 */
#include "runtime/classes.hpp"

#include "runtime/function.hpp"
#include "runtime/pyutil.hpp"

#include <string>

namespace rt {

namespace {

// Methods wrapped in classmethod / staticmethod / property still need their owner.
void adopt(py::handle member, py::handle cls) {
    if (is_function(member)) {
        set_owner(member, cls);
        return;
    }
    if (PyType_Check(member.ptr())) return;  // a nested class holds its own methods
    for (const char* inner : {"__func__", "fget", "fset", "fdel"}) {
        py::object f = get_attr(member, inner, py::none());
        if (is_function(f)) set_owner(f, cls);
    }
}

}  // namespace

py::object make_class(py::handle module, const char* qualname, py::tuple bases, Members members) {
    std::string q = qualname;
    auto dot = q.rfind('.');
    // The class's own name is the part after the last dot, so "Outer.Inner" gives "Inner".
    py::str name(dot == std::string::npos ? q : q.substr(dot + 1));
    py::tuple prepared = py::module_::import("types").attr("prepare_class")(name, bases);
    py::object meta = prepared[0];
    py::object ns = prepared[1];
    ns["__module__"] = module.attr("__name__");
    ns["__qualname__"] = py::str(q);
    for (auto& [key, value] : members) ns[key] = value;
    py::object cls = meta(name, bases, ns);
    for (auto& [key, value] : members) adopt(value, cls);
    return cls;
}

}  // namespace rt
