/*
 * Sets every argument after the first as an attribute of the first, named by its parameter's name.
 */
#include "dorv/detail/params.hpp"

namespace dorv {

py::object store_params(rt::Args& a) {
    py::handle self = a[0];
    for (size_t i = 1; i < a.size(); ++i)
        if (PyObject_SetAttr(self.ptr(), a.name(i).ptr(), a[i].ptr()) < 0)
            throw py::error_already_set();
    return py::none();
}

}  // namespace dorv
