/*
 * serve() and Ticker share call_noop, which calls the importer's tick no-op and then check_held().
 * Ticker looks tick up once, and an `every` of 0 becomes 1.
 */
#include "runtime/threads.hpp"

#include "runtime/importer.hpp"

namespace rt {

namespace {

void call_noop(py::handle noop) {
    PyObject* r = PyObject_CallNoArgs(noop.ptr());
    if (!r) throw py::error_already_set();
    Py_DECREF(r);
    check_held();
}

}  // namespace

void serve() { call_noop(importer().attr("tick")); }

Ticker::Ticker(unsigned every) : noop_(importer().attr("tick")), every_(every ? every : 1) {}

void Ticker::serve() { call_noop(noop_); }

}  // namespace rt
