#include "runtime/threads.hpp"

#include "runtime/importer.hpp"

namespace rt {

Ticker::Ticker(unsigned every) : noop_(importer().attr("tick")), every_(every ? every : 1) {}

void Ticker::serve() {
    PyObject* r = PyObject_CallNoArgs(noop_.ptr());
    if (!r) throw py::error_already_set();
    Py_DECREF(r);
}

}  // namespace rt
