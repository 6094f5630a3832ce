// dorv.augmentation._meta_estimator_mixins
#include "dorv/bodies.hpp"
#include "runtime/runtime.hpp"

namespace dorv::augmentation {

namespace {

std::string class_name(py::handle self) { return rt::str(self.attr("__class__").attr("__name__")); }

py::object unwrap(rt::Args& a) {
    py::handle self = a[0], deep = a[1];
    a.global("check_is_fitted")(self);
    // The flag is read from the instance, so an instance or subclass that sets _unwrappable to a
    // false value refuses, though the mixin defaults it to True.
    if (!rt::truth(self.attr("_unwrappable")))
        rt::raise(PyExc_ValueError, class_name(self) + " is not unwrappable");
    if (!rt::has_attr(self, "estimator_"))
        rt::raise(PyExc_AttributeError, class_name(self) + " has no fitted estimator to unwrap");
    if (rt::truth(deep)) {
        py::object inner_flag =
            rt::get_attr(self.attr("estimator_"), "_unwrappable", py::bool_(false));
        // Only the True object itself recurses; a missing or merely truthy flag returns estimator_
        // as it is. Recursion passes deep=True down a chain of wrappers.
        if (inner_flag.ptr() == Py_True)
            return self.attr("estimator_").attr("unwrap")(py::arg("deep") = true);
    }
    return self.attr("estimator_");
}

}  // namespace

void meta_estimator_mixins_body(py::module_ m) {
    rt::import_from(m, "sklearn.utils.validation", {"check_is_fitted"});
    m.attr("UnwrapMetaEstimatorMixin") = rt::make_class(
        m, "UnwrapMetaEstimatorMixin", py::tuple(),
        {{"_unwrappable", py::bool_(true)},
         {"unwrap", rt::function(m, "UnwrapMetaEstimatorMixin.unwrap",
                                 {rt::arg("self"), rt::opt("deep", py::bool_(true))}, unwrap)}});
}

}  // namespace dorv::augmentation
