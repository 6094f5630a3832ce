// Steps that estimator constructors share.
#pragma once

#include "runtime/runtime.hpp"

namespace dorv {

// __init__: stores each argument under its parameter's name, in order.
py::object store_params(rt::Args& a);

}  // namespace dorv
