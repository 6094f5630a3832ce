/*
 * Validates caller-given sample weights, raising ValueError for a wrong shape, any negative entry,
 * or a sum that is not finite and positive.
 */
#include "dorv/augmentation/detail/weights.hpp"

#include <cmath>
#include <string>

namespace dorv::augmentation {

void check_weight_shape(py::handle sw, py::handle n_samples) {
    py::object shape = sw.attr("shape");
    // The shape must equal (n_samples,) exactly, so a column of shape (5, 1) with n_samples 5 is
    // rejected.
    if (rt::is_ne(shape, py::make_tuple(n_samples))) {
        std::string expected = rt::str(n_samples), given = rt::str(shape);
        rt::raise(PyExc_ValueError,
                  "sample_weight should have shape (" + expected + ",), got " + given);
    }
}

void check_weight_sign(py::handle np, py::handle sw) {
    if (rt::truth(np.attr("any")(rt::compare(sw, py::int_(0), Py_LT))))
        rt::raise(PyExc_ValueError, "sample_weight must be non-negative");
}

double check_weight_values(py::handle np, py::handle sw) {
    check_weight_sign(np, sw);
    // A NaN or infinite sum fails too, so the returned total is always a finite positive divisor.
    double total = py::float_(sw.attr("sum")());
    if (!std::isfinite(total) || total <= 0)
        rt::raise(PyExc_ValueError, "Sum of sample_weight must be positive");
    return total;
}

}  // namespace dorv::augmentation
