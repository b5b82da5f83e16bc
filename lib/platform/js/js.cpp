// The interpreter's life cycle: heap over the embedder's allocator, running scripts, errors and
// traces, stopping, natives and the foreign symbol resolver.
#include "js_i.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Wraps a Duktape heap in an mjs object that serves as the heap's user data, so allocator
// callbacks, natives and the stop check can all find their state. mjs_exec compiles and runs a
// script, then turns a thrown value into a code, text and trace. Natives run through
// native_trampoline, which opens a frame for mjs_arg and mjs_return and raises any pending error
// once the native has returned. The exit_requested flag is shared by mjs_exit, the poller and
// mjs_exec, and it turns a stopped script into a normal result.
void* default_alloc(void*, size_t size) {
    return malloc(size);
}
void* default_realloc(void*, void* block, size_t size) {
    return realloc(block, size);
}
void default_free(void*, void* block) {
    free(block);
}

void* engine_alloc(void* udata, duk_size_t size) {
    auto* m = static_cast<mjs*>(udata);
    return m->allocator.alloc(m->allocator.udata, size);
}
void* engine_realloc(void* udata, void* block, duk_size_t size) {
    auto* m = static_cast<mjs*>(udata);
    // Null blocks and zero sizes are settled here, so the embedder's realloc sees neither case.
    if(!block) return m->allocator.alloc(m->allocator.udata, size);
    if(size == 0) {
        m->allocator.free(m->allocator.udata, block);
        return nullptr;
    }
    return m->allocator.realloc(m->allocator.udata, block, size);
}
void engine_free(void* udata, void* block) {
    auto* m = static_cast<mjs*>(udata);
    if(block) m->allocator.free(m->allocator.udata, block);
}

// Fatal engine errors only happen outside protected calls, which this interface never makes.
void engine_fatal(void*, const char* message) {
    fprintf(stderr, "js: fatal engine error: %s\n", message);
    // Duktape requires that a fatal handler does not return.
    abort();
}

// Natives receive just the engine context; the mjs object is recovered from the user data given to
// duk_create_heap.
mjs* from_ctx(duk_context* ctx) {
    duk_memory_functions functions;
    duk_get_memory_functions(ctx, &functions);
    return static_cast<mjs*>(functions.udata);
}

mjs_err_t code_of(const char* name, const char* message) {
    if(std::strcmp(name, "SyntaxError") == 0) return MJS_SYNTAX_ERROR;
    if(std::strcmp(name, "ReferenceError") == 0) return MJS_REFERENCE_ERROR;
    if(std::strcmp(name, "TypeError") == 0) return MJS_TYPE_ERROR;
    // Searched as a substring because the text is the stringified error, for example "Error: alloc
    // failed". The name tests above take precedence.
    if(std::strstr(message, "alloc failed")) return MJS_OUT_OF_MEMORY;
    return MJS_INTERNAL_ERROR;
}

// Not an exact inverse of code_of: MJS_BAD_ARGS_ERROR is thrown as a TypeError and so is reported
// as MJS_TYPE_ERROR if the script does not catch it.
duk_errcode_t engine_code(mjs_err_t err) {
    switch(err) {
    case MJS_SYNTAX_ERROR:
        return DUK_ERR_SYNTAX_ERROR;
    case MJS_REFERENCE_ERROR:
        return DUK_ERR_REFERENCE_ERROR;
    case MJS_TYPE_ERROR:
    case MJS_BAD_ARGS_ERROR:
        return DUK_ERR_TYPE_ERROR;
    case MJS_OUT_OF_MEMORY:
        return DUK_ERR_RANGE_ERROR;
    default:
        return DUK_ERR_ERROR;
    }
}

// The engine's trace lines read "    at NAME (FILE:LINE)"; script frames become "FILE:LINE".
std::string script_frames(const char* stack) {
    std::string trace;
    // Starting at the first line break skips the message line; a stack without one gives an empty
    // trace.
    const char* line = std::strchr(stack, '\n');
    while(line) {
        const char* start = line + 1;
        // Advanced before the filters below, so their continue statements move on to the next
        // line. "    at run (main.js:12)" yields "main.js:12".
        line = std::strchr(start, '\n');
        const std::string text(start, line ? static_cast<size_t>(line - start) : std::strlen(start));
        const size_t open = text.rfind('(');
        const size_t close = text.rfind(')');
        if(open == std::string::npos || close == std::string::npos || close < open) continue;
        if(text.find(" native", close) != std::string::npos || text.find(" internal", close) != std::string::npos) continue;
        const std::string site = text.substr(open + 1, close - open - 1);
        if(site.find(':') == std::string::npos) continue;
        if(!trace.empty()) trace += '\n';
        trace += site;
    }
    return trace;
}

// Records the thrown value on top of the stack (and pops it); returns its code.
mjs_err_t record_error(mjs* m) {
    duk_context* ctx = m->ctx;
    std::string name = "Error";
    m->trace.clear();
    const bool is_error = duk_is_error(ctx, -1);
    // Scripts can throw plain values too; those keep the name "Error" and an empty trace.
    if(is_error) {
        duk_get_prop_string(ctx, -1, "name");
        if(duk_is_string(ctx, -1)) name = duk_get_string(ctx, -1);
        duk_pop(ctx);
        duk_get_prop_string(ctx, -1, "stack");
        if(duk_is_string(ctx, -1)) m->trace = script_frames(duk_get_string(ctx, -1));
        duk_pop(ctx);
    }
    // Converts in place without throwing, even if the value's own toString does. The text is
    // copied before the pop, which may let the engine free the string.
    m->error_text = duk_safe_to_string(ctx, -1);
    duk_pop(ctx);
    return code_of(name.c_str(), m->error_text.c_str());
}

duk_ret_t native_trampoline(duk_context* ctx) {
    mjs* m = from_ctx(ctx);
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("fn"));
    auto fn = reinterpret_cast<mjs_func_ptr_t>(duk_get_pointer(ctx, -1));
    duk_pop_2(ctx);
    // Saved because a native can call back into script that calls another native; the outer frame
    // has to return afterwards.
    const MjsFrame outer = m->frame;
    const uint32_t mark = m->slot_count;
    // The function and pointer are already popped, so the stack top equals the number of arguments
    // passed.
    m->frame = MjsFrame{true, duk_get_top(ctx), mjs_mk_undefined()};
    fn(m);
    // The result goes onto the engine stack before the slots taken during this call are dropped,
    // as it may live in one of them.
    js_slots::push(m, m->frame.ret);
    js_slots::truncate(m, mark);
    m->frame = outer;
    // A native asking to exit ends the script right here; a catch in the script only delays the
    // stop to the next check.
    if(m->exit_requested) duk_error(ctx, DUK_ERR_ERROR, "exit");
    if(m->pending != MJS_OK) {
        const duk_errcode_t code = engine_code(m->pending);
        // The "%s" keeps percent signs in the message from being read as formats. The error object
        // has its own copy, so the pending state can be cleared before duk_throw, which does not
        // return.
        duk_push_error_object(ctx, code, "%s", m->pending_text.c_str());
        m->pending = MJS_OK;
        m->pending_text.clear();
        duk_throw(ctx);
    }
    return 1;
}

} // namespace

extern "C" int korvex_js_should_stop(void* heap_udata) {
    auto* m = static_cast<mjs*>(heap_udata);
    if(!m) return 0;
    // The flag latches: once set, the poller is not asked again and later checks keep stopping the
    // script, even if it caught the first error.
    if(!m->exit_requested && m->poller && m->poller(m)) m->exit_requested = true;
    return m->exit_requested ? 1 : 0;
}

mjs* mjs_create(void* context, const MjsAllocator* allocator) {
    const MjsAllocator chosen = allocator ? *allocator
                                          : MjsAllocator{default_alloc, default_realloc, default_free, nullptr};
    void* storage = chosen.alloc(chosen.udata, sizeof(mjs));
    if(!storage) return nullptr;
    auto* m = new(storage) mjs();
    m->context = context;
    // Must be set before duk_create_heap, which already allocates through engine_alloc.
    m->allocator = chosen;
    m->ctx = duk_create_heap(engine_alloc, engine_realloc, engine_free, m, engine_fatal);
    if(!m->ctx) {
        m->~mjs();
        chosen.free(chosen.udata, storage);
        return nullptr;
    }
    duk_push_global_stash(m->ctx);
    duk_push_array(m->ctx);
    // A borrowed pointer: storing the array in the global stash is what keeps the garbage
    // collector from freeing it.
    m->slots = duk_get_heapptr(m->ctx, -1);
    duk_put_prop_string(m->ctx, -2, "slots");
    duk_pop(m->ctx);
    return m;
}

void mjs_destroy(mjs* m) {
    if(!m) return;
    // The heap goes first because it frees its blocks through m->allocator. The allocator is then
    // copied out, since it is still needed after the destructor has run.
    duk_destroy_heap(m->ctx);
    const MjsAllocator allocator = m->allocator;
    m->~mjs();
    allocator.free(allocator.udata, m);
}

void* mjs_get_context(mjs* m) {
    return m->context;
}

mjs_err_t mjs_exec(mjs* m, const char* text, size_t length, const char* filename, mjs_val_t* result) {
    duk_context* ctx = m->ctx;
    // Cleared so that a stop in an earlier run does not end this one.
    m->exit_requested = false;
    m->error_text.clear();
    m->trace.clear();
    const std::string source = js_rewrite_let(text, length);
    duk_push_string(ctx, filename ? filename : "script");
    mjs_err_t err = MJS_OK;
    // Compiling consumes the filename and leaves a function or an error; the call replaces the
    // function with a result or an error. Either way one value remains for the code below.
    if(duk_pcompile_lstring_filename(ctx, 0, source.data(), source.size()) != 0 || duk_pcall(ctx, 0) != 0) {
        // A requested exit is not a failure: the engine's error is replaced by undefined and
        // MJS_OK is returned.
        if(m->exit_requested) {
            duk_pop(ctx);
            duk_push_undefined(ctx);
        } else {
            // record_error pops its value, so a duplicate is passed and the thrown value itself
            // remains as the result.
            duk_dup(ctx, -1);
            err = record_error(m);
        }
    }
    if(result) {
        *result = js_slots::take(m);
    } else {
        duk_pop(ctx);
    }
    return err;
}

const char* mjs_strerror(mjs* m, mjs_err_t err) {
    static const char* const names[MJS_ERRS_CNT] = {
        "NO_ERROR", "SYNTAX_ERROR", "REFERENCE_ERROR", "TYPE_ERROR", "OUT_OF_MEMORY",
        "INTERNAL_ERROR", "NOT_IMPLEMENTED", "FILE_OPEN_ERROR", "BAD_ARGUMENTS",
    };
    // The recorded text wins over the generic name for any error code passed. The pointer lasts
    // until the next mjs_exec changes the text.
    if(m && err != MJS_OK && !m->error_text.empty()) return m->error_text.c_str();
    return err >= 0 && err < MJS_ERRS_CNT ? names[err] : "";
}

const char* mjs_get_stack_trace(mjs* m) {
    return m->trace.c_str();
}

void mjs_set_exec_flags_poller(mjs* m, MjsExecFlagsPoller poller) {
    m->poller = poller;
}

void mjs_exit(mjs* m) {
    // Nothing is interrupted here; the script ends when the current native returns or at the next
    // engine check.
    m->exit_requested = true;
}

void mjs_prepend_errorf(mjs* m, mjs_err_t err, const char* fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    m->pending = err;
    // Later calls add context in front: "bad pin" followed by "gpio: " gives "gpio: bad pin". Each
    // piece is cut to 255 characters, and the latest code replaces the earlier one.
    m->pending_text.insert(0, text);
}

void mjs_set_ffi_resolver(mjs* m, mjs_ffi_resolver_t resolver, void* handle) {
    m->resolver = resolver;
    m->resolver_handle = handle;
}

void* mjs_ffi_resolve(mjs* m, const char* name) {
    return m->resolver ? m->resolver(m->resolver_handle, name) : nullptr;
}

mjs_val_t mjs_mk_foreign_func(mjs* m, mjs_func_ptr_t fn) {
    duk_context* ctx = m->ctx;
    duk_push_c_function(ctx, native_trampoline, DUK_VARARGS);
    duk_push_pointer(ctx, reinterpret_cast<void*>(fn));
    // The hidden symbol keeps the raw pointer out of reach of script code; native_trampoline reads
    // it back under the same key.
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("fn"));
    return js_slots::take(m);
}

int mjs_nargs(mjs* m) {
    return m->frame.active ? m->frame.nargs : 0;
}

mjs_val_t mjs_arg(mjs* m, int index) {
    if(!m->frame.active || index < 0 || index >= m->frame.nargs) return mjs_mk_undefined();
    // Arguments sit at the bottom of the native's stack, so the argument index is also the stack
    // index.
    duk_dup(m->ctx, index);
    return js_slots::take(m);
}

void mjs_return(mjs* m, mjs_val_t value) {
    // Only stored here and pushed by native_trampoline, so the last call wins; a native that never
    // calls this returns undefined.
    m->frame.ret = value;
}
