// The extension's entry point and the table of modules it serves.
#include "dorv/bodies.hpp"
#include "runtime/importer.hpp"
#include "runtime/runtime.hpp"

#include <array>

namespace {

using rt::ModuleDef;

// Each entry pairs a module name with a flag and the body that fills it. The flag is true for
// exactly those entries that have submodules listed after them.
const std::array kModules = {
    ModuleDef{"dorv", true, dorv::root_body},
    ModuleDef{"dorv._version", false, dorv::version_body},
    ModuleDef{"dorv._runtime", false, dorv::runtime_body},
    ModuleDef{"dorv.augmentation", true, dorv::augmentation::package_body},
    ModuleDef{"dorv.augmentation._gaussian_augmentation", false,
              dorv::augmentation::gaussian_augmentation_body},
    ModuleDef{"dorv.augmentation._meta_estimator_mixins", false,
              dorv::augmentation::meta_estimator_mixins_body},
    ModuleDef{"dorv.augmentation._category_balance_augmentation", false,
              dorv::augmentation::category_balance_augmentation_body},
    ModuleDef{"dorv.augmentation._resample_augmentation", false,
              dorv::augmentation::resample_augmentation_body},
    ModuleDef{"dorv.augmentation._histogram_augmentation", false,
              dorv::augmentation::histogram_augmentation_body},
    ModuleDef{"dorv.augmentation._smote_augmentation", false,
              dorv::augmentation::smote_augmentation_body},
    ModuleDef{"dorv.ensemble", true, dorv::ensemble::package_body},
    ModuleDef{"dorv.ensemble._mixture_of_experts", false, dorv::ensemble::mixture_of_experts_body},
    ModuleDef{"dorv.ensemble._voting", false, dorv::ensemble::voting_body},
    ModuleDef{"dorv.metrics", true, dorv::metrics::package_body},
    ModuleDef{"dorv.metrics._balanced_scorer", false, dorv::metrics::balanced_scorer_body},
    ModuleDef{"dorv.metrics._fvu", false, dorv::metrics::fvu_body},
    ModuleDef{"dorv.metrics._log_metrics", false, dorv::metrics::log_metrics_body},
    ModuleDef{"dorv.neural_network", true, dorv::neural_network::package_body},
    ModuleDef{"dorv.neural_network._linear_scaling_mlp", false,
              dorv::neural_network::linear_scaling_mlp_body},
    ModuleDef{"dorv.preprocessing", true, dorv::preprocessing::package_body},
    ModuleDef{"dorv.preprocessing._logarithm_scaler", false,
              dorv::preprocessing::logarithm_scaler_body},
};

// The root's name, the module of the runtime's importable helpers, the table.
const rt::Package kPackage{"dorv", "dorv._runtime", kModules};

// Runs as the Py_mod_exec slot. It installs the package's importer from the extension's directory,
// then fills the root module. It returns 0 on success, or -1 with the exception set.
int exec_root(PyObject* module) {
    try {
        py::module_ m = py::reinterpret_borrow<py::module_>(module);
        // __file__ can be absent, so the spec's origin supplies the extension's path instead; only
        // its directory is passed to install_importer.
        py::object file = py::getattr(m, "__file__", py::none());
        if (file.is_none()) file = m.attr("__spec__").attr("origin");
        rt::install_importer(kPackage, py::module_::import("os.path").attr("dirname")(file));
        rt::module_prologue(m, kPackage.root, true);
        // Concurrent importers wait on a spec that is still initialising.
        py::object spec = m.attr("__spec__");
        // The flag is set before root_body runs and cleared on both exits, so a body that throws
        // does not leave the spec marked as initialising.
        spec.attr("_initializing") = true;
        try {
            dorv::root_body(m);
        } catch (...) {
            spec.attr("_initializing") = false;
            throw;
        }
        spec.attr("_initializing") = false;
        return 0;
    } catch (...) {
        // Converts whatever escaped, C++ or Python, into the pending Python error, then takes it
        // out so the cleanup below cannot overwrite it.
        rt::translate_current_exception();
        PyObject* exc = PyErr_GetRaisedException();
        try {
            // Undoes install_importer. Any Python error from this is discarded so that the
            // original exception is the one reported.
            rt::remove_importer();
        } catch (py::error_already_set&) {
            PyErr_Clear();
        }
        // A failed exec must not leave a half-filled root module in sys.modules. An error from the
        // deletion is cleared for the same reason as above.
        PyObject* modules = PyImport_GetModuleDict();
        if (PyDict_GetItemString(modules, kPackage.root) &&
            PyDict_DelItemString(modules, kPackage.root) < 0)
            PyErr_Clear();
        // Reinstates the saved exception that the -1 return reports.
        PyErr_SetRaisedException(exc);
        return -1;
    }
}

// One exec slot; the {0, nullptr} entry ends the array.
PyModuleDef_Slot kSlots[] = {{Py_mod_exec, reinterpret_cast<void*>(exec_root)}, {0, nullptr}};

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT, "dorv", nullptr, 0, nullptr, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace

// Returns the definition for multi-phase initialisation. exec_root runs later, when the import
// system executes the module.
PyMODINIT_FUNC PyInit_dorv(void) { return PyModuleDef_Init(&kModuleDef); }
