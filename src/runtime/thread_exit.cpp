// Threads that the finalizing interpreter ends inside dorv.
//
// While CPython 3.12 and 3.13 finalize, a thread other than the finalizing one
// that takes the GIL (back) is ended by pthread_exit: a forced unwind that
// starts inside the C API, with no thread state. Unwinding dorv's frames would
// run their destructors and handlers then: reference drops that free objects,
// buffer releases, a noexcept destructor (std::terminate), error translation,
// each of which needs a thread state. The link wraps the C++ personality
// routine (-Wl,--wrap=__gxx_personality_v0), so the first frame of dorv that
// such an unwind reaches parks the thread instead: it waits, touching nothing,
// to vanish with the process, as CPython 3.14 itself does with these threads.
// Every other exception passes to the real routine untouched.

#include <Python.h>
#include <unwind.h>

#include <chrono>
#include <thread>

namespace {

bool has_thread_state() {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != nullptr;
#else
    return _PyThreadState_UncheckedGet() != nullptr;
#endif
}

[[noreturn]] void park() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace

extern "C" {

_Unwind_Reason_Code __real___gxx_personality_v0(int version, _Unwind_Action actions,
                                                _Unwind_Exception_Class exception_class,
                                                _Unwind_Exception* exception,
                                                _Unwind_Context* context);

_Unwind_Reason_Code __wrap___gxx_personality_v0(int version, _Unwind_Action actions,
                                                _Unwind_Exception_Class exception_class,
                                                _Unwind_Exception* exception,
                                                _Unwind_Context* context) {
    if ((actions & _UA_FORCE_UNWIND) && !has_thread_state()) park();
    return __real___gxx_personality_v0(version, actions, exception_class, exception, context);
}

}  // extern "C"
