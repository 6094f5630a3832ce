// dorv.metrics._balanced_scorer
#include "dorv/bodies.hpp"
#include "dorv/detail/buffers.hpp"
#include "dorv/detail/group_keys.hpp"
#include "dorv/detail/numpy_types.hpp"
#include "kernels/take.hpp"
#include "runtime/runtime.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace dorv::metrics {

namespace {

using py::arg;

// Module name under which both closures below are defined.
constexpr const char* kModule = "dorv.metrics._balanced_scorer";

// --- _compute_balancing_weights ---------------------------------------------------

// `w[rows] = factor[g]` for the rows of every group g raised above 1.0, in
// group order. Keys past len(keys) (an iterable longer than its length) fail
// as NumPy's indexing fails.
void set_raised_weights(py::handle np, py::handle w, const GroupNumbers& groups,
                        const std::vector<double>& factor, Py_ssize_t n) {
    // Reproduces NumPy's out-of-range error when the grouping covers more rows than `len(keys)`.
    // Only rows of raised groups are checked, because rows of groups left at 1.0 are never
    // written. For example, with n 3 and a fourth key in a raised group, this raises "index 3 is
    // out of bounds for axis 0 with size 3".
    const std::size_t rows = groups.of_row.size(), n_rows = static_cast<std::size_t>(n);
    for (std::size_t g = 0; rows > n_rows && g < factor.size(); ++g) {
        if (!(factor[g] > 1.0)) continue;
        for (std::size_t r = n_rows; r < rows; ++r)
            if (groups.of_row[r] == static_cast<std::ptrdiff_t>(g))
                rt::raise(PyExc_IndexError, "index " + std::to_string(r) +
                                                " is out of bounds for axis 0 with size " +
                                                std::to_string(n));
    }
    const std::size_t covered = std::min(rows, n_rows);
    // Fast path: when `w` is a writable, contiguous 1-d float64 buffer of length n, each covered
    // row r receives `factor[of_row[r]]` in chunks. Otherwise the loop below assigns group by
    // group through fancy indexing.
    Float64Buffer out(np, w, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
    if (out.ok() && out.ndim() == 1 && out.dim(0) == n_rows) {
        // Groups left at 1.0 are written their 1.0 again.
        rt::run_chunked(covered, kChunk, [&](std::size_t begin, std::size_t end) {
            kernels::take(factor.data(), groups.of_row.data(), out.data(), begin, end);
        });
        return;
    }
    for (std::size_t g = 0; g < factor.size(); ++g) {
        if (!(factor[g] > 1.0)) continue;
        py::list idxs;
        for (std::size_t r = 0; r < covered; ++r)
            if (groups.of_row[r] == static_cast<std::ptrdiff_t>(g)) idxs.append(r);
        w[idxs] = py::float_(factor[g]);
    }
}

// Raises the weight of each group smaller than the largest toward `target = ceil(n_max *
// balance_strength)`. With group sizes 6, 2 and 3 at strength 1.0, the factors are 1, 3 and 2. At
// strength 0.5 the target is 3, so the factors are 1, 1.5 and 1. Under "sum_to_n", the 11 rows at
// strength 1.0 sum to 18, so every weight is then multiplied by 11/18.
py::object compute_balancing_weights(rt::Args& a, rt::CallLocals& locals) {
    py::handle keys = a[0], balance_strength = a[1], normalize = a[2];
    const Py_ssize_t n = PyObject_Length(keys.ptr());
    if (n < 0) throw py::error_already_set();
    const GroupNumbers groups = number_groups(keys, locals);
    py::object np = a.global("np");
    py::object float_t = rt::builtin("float");
    // With no groups at all, every weight is 1.
    if (groups.sizes.empty()) return np.attr("ones")(n, arg("dtype") = float_t);

    const std::ptrdiff_t n_max = *std::max_element(groups.sizes.begin(), groups.sizes.end());
    // int(np.ceil(n_max * float(balance_strength))): NaN and infinity fail in int().
    py::object ceiled =
        np.attr("ceil")(py::float_(static_cast<double>(n_max) * rt::to_double(balance_strength)));
    // The converted integer is discarded; the call stays only for the error it raises.
    rt::steal(PyNumber_Long(ceiled.ptr()));
    const double target = rt::to_double(ceiled);  // exact: an integral double

    py::object w = np.attr("ones")(n, arg("dtype") = float_t);
    std::vector<double> factor(groups.sizes.size(), 1.0);
    for (std::size_t g = 0; g < factor.size(); ++g) {
        const double n_g = static_cast<double>(groups.sizes[g]);
        // Groups of the largest size always keep 1.0, and any group at or above the target gets
        // factor 1.
        if (groups.sizes[g] >= n_max) continue;
        const double f = std::max(n_g, target) / n_g;
        if (f > 1.0) factor[g] = f;
    }
    set_raised_weights(np, w, groups, factor, n);

    // Only "sum_to_n" normalizes, and any other string leaves the raw factors. A zero or
    // non-finite sum skips scaling rather than dividing by it.
    if (rt::is_eq(normalize, py::str("sum_to_n"))) {
        const double s = rt::to_double(rt::served(w.attr("sum")()));
        if (s > 0 && std::isfinite(s))
            w = rt::steal(
                PyNumber_InPlaceMultiply(w.ptr(), py::float_(static_cast<double>(n) / s).ptr()));
    }
    return w;
}

// Runs the body inside a CallLocals named after the Python function, which the body hands on to
// number_groups.
py::object compute_balancing_weights(rt::Args& a) {
    rt::CallLocals locals(a.globals(), "_compute_balancing_weights");
    return locals.run([&] { return compute_balancing_weights(a, locals); });
}

// --- make_categorical_balanced_scorer -----------------------------------------------

py::object response(py::handle estimator, py::handle method, py::handle X) {
    return rt::steal(PyObject_CallOneArg(py::getattr(estimator, method).ptr(), X.ptr()));
}

// make_categorical_balanced_scorer.<locals>._get_response; captures (response_method,).
py::object get_response(rt::Args& a) {
    // Picks the response method. None means "predict". A list or tuple is tried in order, and the
    // first name the estimator has wins. A single name is used if present, and otherwise predict
    // is the fallback. For example, ("predict_proba", "decision_function") on an estimator with
    // only the latter calls decision_function.
    py::handle estimator = a[0], X = a[1];
    py::object methods = rt::borrow(a.captured(0));
    if (methods.is_none()) methods = py::str("predict");
    if (PyList_Check(methods.ptr()) || PyTuple_Check(methods.ptr())) {
        for (py::handle m : methods)
            if (rt::has_attr(estimator, m)) return response(estimator, m, X);
    } else if (rt::has_attr(estimator, methods)) {
        return response(estimator, methods, X);
    }
    return estimator.attr("predict")(X);
}

// How the interpreter names a callable in its argument errors ("module.qualname()").
std::string function_str(py::handle f) {
    // Without `__qualname__`, `str(f)` stands in. With it, a function f in module m gives "m.f()",
    // and one from builtins gives just "f()".
    PyObject* qualname = PyObject_GetAttrString(f.ptr(), "__qualname__");
    if (!qualname) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return rt::str(f);
    }
    py::object q = rt::steal(qualname);
    py::object module = rt::get_attr(f, "__module__", py::none());
    if (!module.is_none() && rt::is_ne(module, py::str("builtins"))) {
        std::string m = rt::str(module);
        return m + "." + rt::str(q) + "()";
    }
    return rt::str(q) + "()";
}

// The `**mapping` of a call into `keywords`, refusing a keyword given twice
// with the interpreter's message.
void merge_keywords(py::dict keywords, py::handle mapping, py::handle fn) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    // A key already present raises TypeError. Since `sample_weight` is inserted first, a
    // `sample_weight` among the factory's captured kwargs is refused here.
    while (PyDict_Next(mapping.ptr(), &pos, &key, &value)) {
        int present = PyDict_Contains(keywords.ptr(), key);
        if (present < 0) throw py::error_already_set();
        if (present)
            rt::raise(PyExc_TypeError, function_str(fn) +
                                           " got multiple values for keyword argument '" +
                                           rt::str(key) + "'");
        if (PyDict_SetItem(keywords.ptr(), key, value) < 0) throw py::error_already_set();
    }
}

// Positions in the scorer closure's captured tuple; the order must match the make_tuple in
// make_categorical_balanced_scorer.
enum Captured {
    kScoreFunc,
    kColumns,
    kBalanceStrength,
    kNormalizeWeights,
    kKwargs,
    kGetResponseFn,
    kSign
};

// make_categorical_balanced_scorer.<locals>.scorer
py::object scorer(rt::Args& a, rt::CallLocals& locals) {
    py::handle estimator = a[0], X = a[1], y_true = a[2];
    py::dict score_kwargs = py::reinterpret_borrow<py::dict>(a[3]);
    // Any `Exception` from the fitting check is swallowed, and only non-`Exception` errors
    // propagate. An unfitted estimator therefore still reaches its response call.
    try {
        a.global("check_is_fitted")(estimator);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    py::object y_pred = rt::borrow(a.captured(kGetResponseFn))(estimator, X);
    // The third item of the resolved result is the group keys. They are kept in the call's locals
    // and feed the balancing weights.
    auto resolved = rt::unpack<3>(a.global("_resolve_columns_and_groups")(X, a.captured(kColumns)));
    locals.keep("keys", resolved[2]);
    py::object w_bal = a.global("_compute_balancing_weights")(
        resolved[2], a.captured(kBalanceStrength), a.captured(kNormalizeWeights));

    // Popped from the call's keywords so that it multiplies the balancing weights instead of
    // reaching `score_func` a second time.
    py::object user_sw = score_kwargs.attr("pop")("sample_weight", py::none());
    py::object w_final = w_bal;
    if (!user_sw.is_none()) {
        user_sw = rt::served(
            a.global("np").attr("asarray")(user_sw, arg("dtype") = rt::builtin("float")));
        py::object shape = user_sw.attr("shape"), expected = w_bal.attr("shape");
        // Shapes must match exactly. A user weight of shape (4,) against balancing weights of
        // shape (5,) raises.
        if (rt::is_ne(shape, expected)) {
            std::string given = rt::str(shape), wanted = rt::str(expected);
            rt::raise(PyExc_ValueError, "user sample_weight shape " + given +
                                            " does not match (n_samples,) " + wanted);
        }
        w_final = rt::steal(PyNumber_Multiply(w_bal.ptr(), user_sw.ptr()));
    }

    py::handle score_func = a.captured(kScoreFunc);
    py::dict keywords;
    keywords["sample_weight"] = w_final;
    merge_keywords(keywords, a.captured(kKwargs), score_func);
    merge_keywords(keywords, score_kwargs, score_func);
    py::object result = rt::steal(
        PyObject_Call(score_func.ptr(), py::make_tuple(y_true, y_pred).ptr(), keywords.ptr()));
    // The sign is -1 when greater_is_better is false, so a lower-is-better score is negated.
    return rt::steal(PyNumber_Multiply(a.captured(kSign).ptr(), result.ptr()));
}

py::object scorer(rt::Args& a) {
    rt::CallLocals locals(a.globals(), "scorer");
    return locals.run([&] { return scorer(a, locals); });
}

const rt::ClosureDef kGetResponse(kModule,
                                  "make_categorical_balanced_scorer.<locals>._get_response",
                                  {{"estimator", rt::Kind::PosOrKw}, {"X", rt::Kind::PosOrKw}},
                                  get_response);

const rt::ClosureDef kScorer(kModule, "make_categorical_balanced_scorer.<locals>.scorer",
                             {{"estimator", rt::Kind::PosOrKw},
                              {"X", rt::Kind::PosOrKw},
                              {"y_true", rt::Kind::PosOrKw},
                              {"score_kwargs", rt::Kind::VarKw}},
                             scorer);

// Refuses a missing `columns`, then builds the response closure over `response_method` and the
// scorer closure over its seven captured values in Captured order.
py::object make_categorical_balanced_scorer(rt::Args& a) {
    py::handle score_func = a[0], response_method = a[1], greater_is_better = a[2], columns = a[3],
               balance_strength = a[4], normalize_weights = a[5], kwargs = a[6];
    if (columns.is_none())
        rt::raise(PyExc_ValueError,
                  "columns must be specified to make_categorical_balanced_scorer");
    py::int_ sign(rt::truth(greater_is_better) ? 1 : -1);
    py::object get_response_fn = rt::closure(kGetResponse, py::make_tuple(response_method));
    return rt::closure(kScorer, py::make_tuple(score_func, columns, balance_strength,
                                               normalize_weights, kwargs, get_response_fn, sign));
}

}  // namespace

// The scorer looks up `_compute_balancing_weights` among the module's globals at call time, so the
// module must bind it.
void balanced_scorer_body(py::module_ m) {
    rt::import_from(m, "__future__", {"annotations"});
    import_numpy(m);
    rt::import_from(m, "sklearn.utils.validation", {"check_is_fitted"});
    rt::import_from(m, "dorv.augmentation._category_balance_augmentation",
                    {"_resolve_columns_and_groups"});

    py::str float_t("float"), str_t("str");
    m.attr("_compute_balancing_weights") =
        rt::function(m, "_compute_balancing_weights",
                     {rt::arg("keys"), rt::arg("balance_strength", float_t),
                      rt::opt("normalize", py::str("sum_to_n"), str_t)},
                     compute_balancing_weights);
    m.attr("make_categorical_balanced_scorer") =
        rt::function(m, "make_categorical_balanced_scorer",
                     {rt::arg("score_func"), rt::kw("response_method", py::str("predict")),
                      rt::kw("greater_is_better", py::bool_(true)), rt::kw("columns", py::none()),
                      rt::kw("balance_strength", py::float_(1.0), float_t),
                      rt::kw("normalize_weights", py::str("sum_to_n"), str_t), rt::varkw("kwargs")},
                     make_categorical_balanced_scorer);
}

}  // namespace dorv::metrics
