/*
 * Keeps each thread's live HeldMemory records in an intrusive doubly linked list headed by a
 * thread_local pointer, which check_held walks from newest to oldest.
 */
#include "runtime/held_memory.hpp"

namespace rt {

namespace {

// Head of this thread's list; link() pushes each new record at the front.
thread_local HeldMemory* live = nullptr;

}  // namespace

void HeldMemory::link() {
    if (linked_) return;
    next_ = live;
    if (live) live->prev_ = this;
    live = this;
    linked_ = true;
}

void HeldMemory::unlink() noexcept {
    if (!linked_) return;
    // A record without a predecessor is the head, so its successor becomes the new head.
    if (prev_)
        prev_->next_ = next_;
    else
        live = next_;
    if (next_) next_->prev_ = prev_;
    prev_ = next_ = nullptr;
    linked_ = false;
}

void check_held() {
    for (const HeldMemory* r = live; r; r = r->next_) {
        if (r->still_held()) continue;
        PyErr_SetString(PyExc_RuntimeError,
                        "an input array was resized or reallocated during the call");
        throw py::error_already_set();
    }
}

}  // namespace rt
