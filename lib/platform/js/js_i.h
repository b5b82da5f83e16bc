// Interpreter state shared by the files of the interface, and the slot table behind value handles.
#pragma once

#include "js.h"
#include "duktape.h"

#include <string>

struct MjsFrame {
    bool active = false;
    int nargs = 0;
    mjs_val_t ret = 0;
};

struct mjs {
    duk_context* ctx = nullptr;
    void* context = nullptr;
    MjsAllocator allocator{};
    void* slots = nullptr; // the array holding every slot value (kept alive by the global stash)
    uint32_t slot_count = 0;
    MjsFrame frame;
    MjsExecFlagsPoller poller = nullptr;
    volatile bool exit_requested = false;
    mjs_ffi_resolver_t resolver = nullptr;
    void* resolver_handle = nullptr;
    mjs_err_t pending = MJS_OK; // error recorded by the running native
    std::string pending_text;
    std::string error_text; // of the last run
    std::string trace;
};

namespace js_slots {

// Pops the value on top of the engine stack into a new slot.
mjs_val_t take(mjs* m);
// Pushes the value behind a handle.
void push(mjs* m, mjs_val_t v);
// Drops every slot from `count` on.
void truncate(mjs* m, uint32_t count);

} // namespace js_slots

// Source with `let` declarations read as `var`, leaving strings, comments and regular
// expressions untouched.
std::string js_rewrite_let(const char* text, size_t length);
