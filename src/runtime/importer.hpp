// The meta-path finder and loader that serves the module table.
#pragma once

#include "runtime/modules.hpp"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace rt {

// Readies the runtime's types (named after `package.helpers`), then replaces
// any earlier importer of the runtime in sys.meta_path by a new one at the
// front, serving the table's modules (except the root) from `base_dir`, the
// directory that holds the extension file. Returns the importer.
py::object install_importer(const Package& package, py::handle base_dir);
void remove_importer();

// The installed importer (holds the per-interpreter runtime objects).
py::object importer();

// The package the installed importer serves.
const Package& package();

// Path of a table module's would-be source file below `base_dir`.
py::str module_file(py::handle base_dir, const char* name, bool package);

// The attributes every module body sets first (the root gets a new spec).
void module_prologue(py::module_ m, const char* name, bool package);

}  // namespace rt
