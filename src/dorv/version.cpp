// dorv._version
#include "dorv/bodies.hpp"
#include "runtime/runtime.hpp"

#include <string_view>

// Both come from the build (CMakeLists.txt): the version is pyproject.toml's.
#ifndef DORV_VERSION
#error "DORV_VERSION must be defined by the build"
#endif
#ifndef DORV_COMMIT_ID
// Commit id used when the build supplies none.
#define DORV_COMMIT_ID "g000000000"
#endif

namespace dorv {

namespace {

// "1.2.3" -> (1, 2, 3): the dot-separated parts, numeric ones as ints.
py::tuple version_tuple_of(std::string_view version) {
    // Splits on each dot; a part of digits only becomes an int, and any other part, empty
    // included, stays a string. For example, "1.2.3rc1" gives (1, 2, '3rc1') and "1..2" gives (1,
    // '', 2).
    py::list parts;
    while (true) {
        auto dot = version.find('.');
        std::string_view part = version.substr(0, dot);
        bool numeric =
            !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
        py::str text(part.data(), part.size());
        parts.append(numeric ? py::object(py::int_(text)) : py::object(text));
        // The last part has no dot after it, which ends the loop.
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return py::tuple(parts);
}

}  // namespace

void version_body(py::module_ m) {
    py::dict annotations;
    m.attr("__annotations__") = annotations;
    py::list all;
    for (const char* n : {"__version__", "__version_tuple__", "version", "version_tuple",
                          "__commit_id__", "commit_id"})
        all.append(n);
    m.attr("__all__") = all;
    m.attr("TYPE_CHECKING") = false;
    py::handle object_type = reinterpret_cast<PyObject*>(&PyBaseObject_Type);
    // VERSION_TUPLE and COMMIT_ID are bound to object, so the annotations below name a real type
    // at run time.
    m.attr("VERSION_TUPLE") = object_type;
    m.attr("COMMIT_ID") = object_type;
    py::handle str_type = reinterpret_cast<PyObject*>(&PyUnicode_Type);
    annotations["version"] = str_type;
    annotations["__version__"] = str_type;
    annotations["__version_tuple__"] = m.attr("VERSION_TUPLE");
    annotations["version_tuple"] = m.attr("VERSION_TUPLE");
    annotations["commit_id"] = m.attr("COMMIT_ID");
    annotations["__commit_id__"] = m.attr("COMMIT_ID");
    py::str version(DORV_VERSION);
    m.attr("__version__") = version;
    m.attr("version") = version;
    // The tuple is parsed from the same build string as __version__, so the two always agree.
    py::tuple version_tuple = version_tuple_of(DORV_VERSION);
    m.attr("__version_tuple__") = version_tuple;
    m.attr("version_tuple") = version_tuple;
    py::str commit_id(DORV_COMMIT_ID);
    m.attr("__commit_id__") = commit_id;
    m.attr("commit_id") = commit_id;
}

}  // namespace dorv
