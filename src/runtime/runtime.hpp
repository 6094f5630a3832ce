// Everything a module body needs from the runtime layer.
#pragma once

#include "runtime/call_locals.hpp"
#include "runtime/classes.hpp"
#include "runtime/errors.hpp"
#include "runtime/function.hpp"
#include "runtime/modules.hpp"
#include "runtime/pyutil.hpp"
#include "runtime/threads.hpp"
#include "runtime/unpack.hpp"
