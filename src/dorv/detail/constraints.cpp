/*
 * Builds scikit-learn constraint objects from names found on the module m_: Interval over a type
 * global, and StrOptions over a set.
 */
#include "dorv/detail/constraints.hpp"

namespace dorv {

py::object Constraints::interval(const char* type, py::object low, py::object high,
                                 const char* closed) const {
    return m_.attr("Interval")(m_.attr(type), std::move(low), std::move(high),
                               py::arg("closed") = closed);
}

py::object Constraints::options(std::initializer_list<const char*> values) const {
    py::set set;
    for (const char* v : values) set.add(v);
    return m_.attr("StrOptions")(set);
}

}  // namespace dorv
