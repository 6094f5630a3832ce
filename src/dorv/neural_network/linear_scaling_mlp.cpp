// dorv.neural_network._linear_scaling_mlp
#include "dorv/bodies.hpp"
#include "dorv/detail/numpy_types.hpp"
#include "dorv/detail/params.hpp"
#include "runtime/runtime.hpp"

#include <string>
#include <vector>

namespace dorv::neural_network {

namespace {

using py::arg;

// Each size blends a constant width with a linear ramp from the width down to n_outputs, then
// rounds it and floors it at 1. Example: 3 layers, width 100, shrink 0.5 and 2 outputs give
// linspace [100, 51, 2], sizes [100, 75.5, 51], and the result (100, 76, 51).
py::object compute_linear_scaled_hidden_sizes(rt::Args& a) {
    py::handle n_hidden_layers = a[0], hidden_layer_width = a[1], shrink_factor = a[2],
               n_outputs = a[3];
    py::object np = a.global("np");
    py::object constant_sizes = np.attr("full")(n_hidden_layers, hidden_layer_width);
    py::object linear_sizes =
        np.attr("linspace")(hidden_layer_width, n_outputs, arg("num") = n_hidden_layers);
    // Python's number protocol lets the scalars combine with the NumPy arrays by broadcasting.
    // Shrink 0 gives constant layers; shrink 1 gives the pure ramp.
    py::object keep = rt::steal(PyNumber_Subtract(py::int_(1).ptr(), shrink_factor.ptr()));
    py::object constant_part = rt::steal(PyNumber_Multiply(keep.ptr(), constant_sizes.ptr()));
    py::object linear_part = rt::steal(PyNumber_Multiply(shrink_factor.ptr(), linear_sizes.ptr()));
    py::object hidden_layer_sizes = rt::steal(PyNumber_Add(constant_part.ptr(), linear_part.ptr()));
    // np.round rounds halves to even, so 75.5 becomes 76 and 76.5 also becomes 76.
    py::object rounded = np.attr("round")(hidden_layer_sizes).attr("astype")(rt::builtin("int"));
    // Taking the maximum with 1 keeps a layer from rounding to zero units. The result is a plain
    // tuple of ints.
    return rt::steal(PySequence_Tuple(np.attr("maximum")(rounded, 1).ptr()));
}

// hidden_layer_sizes and hidden_layer_sizes_ from the current parameters.
void size_layers(rt::Args& a, py::handle self, py::handle n_outputs) {
    // The helper is called through the module global, so a replacement is used.
    py::object compute = a.global("_compute_linear_scaled_hidden_sizes");
    Keywords kwargs(self);
    kwargs.attr("n_hidden_layers")
        .attr("hidden_layer_width")
        .attr("shrink_factor")
        .value("n_outputs", n_outputs);
    self.attr("hidden_layer_sizes") = compute(**kwargs.dict());
    // Both attributes receive the computed tuple, so after fit hidden_layer_sizes no longer holds
    // the one-element tuple set in __init__.
    self.attr("hidden_layer_sizes_") = self.attr("hidden_layer_sizes");
}

// super().fit(X, y, *args, **kwargs)
py::object base_fit(rt::Args& a, py::handle X, py::handle y) {
    py::handle args = a[3], kwargs = a[4];
    // args is the *args tuple and kwargs the **kwargs dict of the fit wrapper.
    Py_ssize_t n = PyTuple_GET_SIZE(args.ptr());
    py::tuple call(n + 2);
    call[0] = X;
    call[1] = y;
    for (Py_ssize_t i = 0; i < n; ++i) call[i + 2] = PyTuple_GET_ITEM(args.ptr(), i);
    py::object fit = a.super().attr("fit");
    // An empty kwargs dict is passed as NULL, which PyObject_Call accepts as meaning no keyword
    // arguments.
    return rt::steal(PyObject_Call(fit.ptr(), call.ptr(),
                                   PyDict_GET_SIZE(kwargs.ptr()) ? kwargs.ptr() : nullptr));
}

py::object init(rt::Args& a, bool classifier) {
    py::handle self = a[0];
    store_params(a);
    // The width starts as a one-element tuple and is recomputed on every fit.
    self.attr("hidden_layer_sizes") = py::make_tuple(a[2]);
    // The classifier's loss is fixed here. Only the regressor exposes loss as a parameter.
    if (classifier) self.attr("loss") = py::str("log_loss");
    return py::none();
}

py::object init_regressor(rt::Args& a) { return init(a, false); }
py::object init_classifier(rt::Args& a) { return init(a, true); }

py::object fit_regressor(rt::Args& a) {
    py::handle self = a[0];
    auto [X, y] = rt::unpack<2>(
        self.attr("_validate_input")(a[1], a[2], arg("incremental") = false, arg("reset") = true));
    // The base fit validates the array once more, which drops the caller's column names.
    py::object names = rt::get_attr(self, "feature_names_in_", py::handle());
    // n_outputs is 1 for a 1-D y, and otherwise the column count of the validated y.
    py::object n_outputs = rt::is_eq(y.attr("ndim"), py::int_(1))
                               ? py::object(py::int_(1))
                               : py::object(y.attr("shape")[py::int_(1)]);
    size_layers(a, self, n_outputs);
    py::object fitted = base_fit(a, X, y);
    // The names are restored only if the first validation set them; an empty handle means they
    // were absent.
    if (names) self.attr("feature_names_in_") = names;
    return fitted;
}

py::object fit_classifier(rt::Args& a) {
    py::handle self = a[0];
    // The raw labels are used for sizing only. The base fit still gets the original a[1] and a[2].
    py::object y_arr = a.global("np").attr("asarray")(a[2]);
    py::int_ one(1);
    // A single label column is one target, as the base class takes it.
    if (rt::is_eq(y_arr.attr("ndim"), py::int_(2)) &&
        rt::is_eq(y_arr.attr("shape")[py::int_(1)], one))
        y_arr = y_arr.attr("ravel")();
    py::object n_outputs;
    if (rt::is_eq(y_arr.attr("ndim"), one)) {
        py::object n_classes = a.global("np").attr("unique")(y_arr).attr("size");
        // One or two distinct labels give one output unit. For example, labels {0, 1, 2} give 3,
        // and {'a', 'b'} gives 1.
        n_outputs =
            rt::is_le(n_classes, py::int_(2)) ? py::object(one) : rt::builtin("int")(n_classes);
    } else {
        // A 2-D label array with more than one column sizes the output layer by its column count.
        n_outputs = rt::builtin("int")(y_arr.attr("shape")[py::int_(1)]);
    }
    size_layers(a, self, n_outputs);
    return base_fit(a, a[1], a[2]);
}

py::object make_perceptron(py::module_ m, const char* name, const char* base, bool classifier) {
    std::string q = name;
    std::vector<rt::Param> params = {rt::arg("self"), rt::opt("n_hidden_layers", py::int_(1)),
                                     rt::opt("hidden_layer_width", py::int_(100)),
                                     rt::opt("shrink_factor", py::float_(1.0))};
    if (!classifier) params.push_back(rt::kw("loss", py::str("squared_error")));
    auto kw = [&](const char* n, py::object def) { params.push_back(rt::kw(n, std::move(def))); };
    kw("activation", py::str("relu"));
    kw("solver", py::str("adam"));
    kw("alpha", py::float_(0.0001));
    kw("batch_size", py::str("auto"));
    kw("learning_rate", py::str("constant"));
    kw("learning_rate_init", py::float_(0.001));
    kw("power_t", py::float_(0.5));
    kw("max_iter", py::int_(200));
    kw("shuffle", py::bool_(true));
    kw("random_state", py::none());
    kw("tol", py::float_(0.0001));
    kw("verbose", py::bool_(false));
    kw("warm_start", py::bool_(false));
    kw("momentum", py::float_(0.9));
    kw("nesterovs_momentum", py::bool_(true));
    kw("early_stopping", py::bool_(false));
    kw("validation_fraction", py::float_(0.1));
    kw("beta_1", py::float_(0.9));
    kw("beta_2", py::float_(0.999));
    kw("epsilon", py::float_(1e-08));
    kw("n_iter_no_change", py::int_(10));
    kw("max_fun", py::int_(15000));
    // __init__ and fit are named with the class name as a prefix; for example, the regressor gets
    // LinearScalingMLPRegressor.fit.
    py::object init_fn = rt::function(m, q + ".__init__", std::move(params),
                                      classifier ? init_classifier : init_regressor);
    py::object fit_fn = rt::function(
        m, q + ".fit",
        {rt::arg("self"), rt::arg("X"), rt::arg("y"), rt::varargs("args"), rt::varkw("kwargs")},
        classifier ? fit_classifier : fit_regressor);
    return rt::make_class(m, name, py::make_tuple(m.attr(base)),
                          {{"__init__", init_fn}, {"fit", fit_fn}});
}

}  // namespace

void linear_scaling_mlp_body(py::module_ m) {
    import_numpy(m);
    rt::import_from(m, "sklearn.neural_network", {"MLPClassifier", "MLPRegressor"});

    py::object int_t = rt::builtin("int"), float_t = rt::builtin("float");
    m.attr("_compute_linear_scaled_hidden_sizes") =
        rt::function(m, "_compute_linear_scaled_hidden_sizes",
                     {rt::arg("n_hidden_layers", int_t), rt::arg("hidden_layer_width", int_t),
                      rt::arg("shrink_factor", float_t), rt::arg("n_outputs", int_t)},
                     compute_linear_scaled_hidden_sizes);
    m.attr("LinearScalingMLPRegressor") =
        make_perceptron(m, "LinearScalingMLPRegressor", "MLPRegressor", false);
    m.attr("LinearScalingMLPClassifier") =
        make_perceptron(m, "LinearScalingMLPClassifier", "MLPClassifier", true);
}

}  // namespace dorv::neural_network
