// NumPy's own types, which the fast paths trust.
#pragma once

#include "runtime/runtime.hpp"

namespace dorv {

// NumPy's static types and the ufuncs whose results the fast paths know,
// held once per interpreter when the first of dorv's modules imports NumPy:
// a caller who rebinds numpy.ndarray, numpy.float64, numpy.log10 (or another
// of these ufuncs) or
// numpy.random.RandomState afterwards (a mock, say) changes nothing here.
// What is not NumPy's own at that moment is held as null, and nothing is then
// trusted as it.
struct NumpyTypes {
    PyTypeObject* ndarray;
    PyTypeObject* generic;
    PyTypeObject* float64;
    PyTypeObject* random_state;
    PyObject* log10;
    PyObject* log1p;
    PyObject* log;
    PyObject* exp;
    PyObject* expm1;
    PyObject* power;
};

// `import numpy as np` in module `m`, holding NumPy's types the first time.
void import_numpy(py::module_ m);

// The types held (held now if no module has imported NumPy yet).
NumpyTypes numpy_types();

}  // namespace dorv
