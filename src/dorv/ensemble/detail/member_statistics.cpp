#include "dorv/ensemble/detail/member_statistics.hpp"

#include "dorv/detail/buffers.hpp"
#include "kernels/member_statistics.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace dorv::ensemble {

namespace {

using py::arg;

// NumPy sums weights that it casts in buffers of this many elements.
constexpr std::size_t kCastBuffer = 8192;

py::object slice(py::handle start, py::handle stop) { return rt::builtin("slice")(start, stop); }

py::object average(py::handle np, py::handle p, py::handle weights) {
    return np.attr("average")(p, arg("axis") = 1, arg("weights") = weights);
}

// The variance over the members, as the voting regressor writes it.
py::object variance(py::handle np, py::handle p, py::handle weights) {
    if (weights.is_none()) return np.attr("var")(p, arg("axis") = 1);
    py::object weighted_mean = average(np, p, weights);
    py::object all = slice(py::none(), py::none());
    py::object expanded = py::len(p.attr("shape")) == 2
                              ? weighted_mean[py::make_tuple(all, py::none())]
                              : weighted_mean[py::make_tuple(all, py::none(), all)];
    py::object deviations = rt::borrow(p) - expanded;
    py::object squared = rt::steal(PyNumber_Power(deviations.ptr(), py::int_(2).ptr(), Py_None));
    return average(np, squared, weights);
}

py::object numpy_statistics(py::handle np, py::handle p, py::handle weights,
                            py::handle return_std) {
    py::object mean = average(np, p, weights);
    if (!rt::truth(return_std)) return mean;
    return py::make_tuple(mean, np.attr("sqrt")(variance(np, p, weights)));
}

// The layout of a stack the kernel reads, or nullopt: a (samples, members)
// or (samples, members, outputs) block of aligned doubles with positive
// strides, whose means NumPy lays out in C order.
std::optional<kernels::MemberStack> stack_of(const Float64Buffer& b) {
    if (!b.ok() || (b.ndim() != 2 && b.ndim() != 3)) return std::nullopt;
    if (reinterpret_cast<std::uintptr_t>(b.data()) % alignof(double) != 0) return std::nullopt;
    const bool outputs = b.ndim() == 3;
    std::size_t dims[3] = {b.dim(0), b.dim(1), outputs ? b.dim(2) : 1};
    std::ptrdiff_t strides[3] = {b.stride(0), b.stride(1), outputs ? b.stride(2) : 0};
    for (int d = 0; d < 3; ++d) {
        if (dims[d] == 0) return std::nullopt;
        if (dims[d] > 1 &&
            (strides[d] <= 0 || strides[d] % static_cast<std::ptrdiff_t>(sizeof(double)) != 0))
            return std::nullopt;
    }
    auto wide = [&](int d) { return dims[d] > 1; };
    if (wide(0) && wide(2) && strides[0] <= strides[2]) return std::nullopt;
    // NumPy's reduction runs over the members innermost when theirs is the
    // smallest stride, and sums them pairwise there.
    bool pairwise = true;
    if (wide(1))
        for (int d : {0, 2}) {
            if (!wide(d)) continue;
            if (strides[d] == strides[1]) return std::nullopt;
            if (strides[d] < strides[1]) pairwise = false;
        }
    auto elements = [&](int d) {
        return wide(d) ? strides[d] / static_cast<std::ptrdiff_t>(sizeof(double)) : 0;
    };
    return kernels::MemberStack{b.data(),    dims[0],     dims[1],     dims[2],
                                elements(0), elements(1), elements(2), pairwise};
}

// The weights as np.average uses them beside a float64 stack of `members`
// members: a float64 copy, or null when NumPy would compute in another type,
// reshape or reject them, or when they or their sum are not finite or the
// sum is zero (NumPy then reports or raises).
py::object kernel_weights(py::handle np, py::handle weights, std::size_t members, double& w_sum) {
    // Weights of another type may behave as arrays of their own (np.average
    // defers to their __array_function__) or convert differently from one
    // call to the next: NumPy's steps take them.
    if (!PyList_CheckExact(weights.ptr()) && !PyTuple_CheckExact(weights.ptr()) &&
        !is_exact_ndarray(weights))
        return {};
    py::object wgt;
    try {
        wgt = np.attr("asanyarray")(weights);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return {};  // np.average raises it in its own place
    }
    if (!is_exact_ndarray(wgt)) return {};
    py::object dtype = wgt.attr("dtype");
    std::string kind = rt::str(dtype.attr("kind"));
    auto itemsize = dtype.attr("itemsize").cast<std::size_t>();
    if ((kind != "b" && kind != "i" && kind != "u" && kind != "f") || itemsize > sizeof(double))
        return {};
    if (wgt.attr("ndim").cast<int>() != 1 || py::len(wgt) != members) return {};
    if ((kind != "f" || itemsize != sizeof(double)) && members > kCastBuffer) return {};
    py::object w = np.attr("ascontiguousarray")(wgt, arg("dtype") = np.attr("float64"));
    Float64Buffer buf(np, w, PyBUF_C_CONTIGUOUS);
    if (!buf.ok() || buf.size() != members) return {};
    for (std::size_t k = 0; k < members; ++k)
        if (!std::isfinite(buf.data()[k])) return {};
    w_sum = 0.0;
    w_sum += kernels::pairwise_sum(buf.data(), members, 1);
    if (!std::isfinite(w_sum) || w_sum == 0.0) return {};
    return w;
}

// Whether the truth of `o` can neither fail nor run code.
bool plain_truth(py::handle o) {
    return o.is_none() || PyBool_Check(o.ptr()) || PyLong_CheckExact(o.ptr()) ||
           PyFloat_CheckExact(o.ptr());
}

// The data of a C-contiguous float64 array of `size` items, held in `buf`
// while it is read, or null.
double* data_of(py::handle np, py::handle array, std::size_t size,
                std::optional<Float64Buffer>& buf,
                int flags = PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE) {
    buf.emplace(np, array, flags);
    if (!buf->ok() || buf->size() != size) return nullptr;
    return buf->data();
}

}  // namespace

py::object member_statistics(py::handle np, py::handle predictions, py::handle weights,
                             py::handle return_std) {
    Float64Buffer buf(np, predictions, PyBUF_STRIDES);
    std::optional<kernels::MemberStack> stack = stack_of(buf);
    if (!stack) return numpy_statistics(np, predictions, weights, return_std);
    double w_sum = 0.0;
    py::object w;
    if (!weights.is_none()) {
        w = kernel_weights(np, weights, stack->members, w_sum);
        if (!w) return numpy_statistics(np, predictions, weights, return_std);
    }
    // The truth of return_std comes after the mean: asked first only when
    // nothing can be seen of it.
    const bool fused = plain_truth(return_std);
    const bool with_std = fused && rt::truth(return_std);

    const std::size_t n = stack->samples;
    py::object shape = buf.ndim() == 2 ? py::object(py::make_tuple(n))
                                       : py::object(py::make_tuple(n, stack->outputs));
    py::object float64 = np.attr("float64");
    py::object mean = np.attr("empty")(shape, arg("dtype") = float64);
    py::object stdev = with_std ? py::object(np.attr("empty")(shape, arg("dtype") = float64))
                                : py::object(py::none());
    const std::size_t n_values = n * stack->outputs;
    std::optional<Float64Buffer> mean_buf, std_buf, w_buf;  // w may be the caller's weights
    double* mean_data = data_of(np, mean, n_values, mean_buf);
    double* std_data = with_std ? data_of(np, stdev, n_values, std_buf) : nullptr;
    const double* w_data = w ? data_of(np, w, stack->members, w_buf, PyBUF_C_CONTIGUOUS) : nullptr;
    if (!mean_data || (with_std && !std_data) || (w && !w_data))
        return numpy_statistics(np, predictions, weights, return_std);

    std::size_t stop = n;
    rt::run_chunked(n, rows_per_chunk(stack->members * stack->outputs),
                    [&](std::size_t begin, std::size_t end) {
                        if (stop < n) return;
                        std::size_t done = kernels::member_statistics(
                            *stack, w_data, w_sum, mean_data, std_data, begin, end);
                        if (done < end) stop = done;
                    });
    if (stop < n) {
        // NumPy computes the rest and reports what it reports. A rest of one
        // sample would change the order in which NumPy sums some layouts.
        if (n - stop == 1 && stop > 0) --stop;
        py::object rows = slice(py::int_(stop), py::none());
        py::object rest = rt::borrow(predictions)[rows];
        mean[rows] = average(np, rest, weights);
        if (with_std) stdev[rows] = np.attr("sqrt")(variance(np, rest, weights));
    }
    if (!fused) {
        if (!rt::truth(return_std)) return mean;
        return py::make_tuple(mean, np.attr("sqrt")(variance(np, predictions, weights)));
    }
    if (!with_std) return mean;
    return py::make_tuple(mean, stdev);
}

}  // namespace dorv::ensemble
