// Embedding interface of the script interpreter. Values are 8-byte handles: undefined, null and
// booleans are immediate; every other value is a slot of the interpreter that stays valid until
// the outermost native call that made it returns, or until the script run ends when it was made
// outside any native call. Natives record errors with mjs_prepend_errorf and return normally;
// the error is raised in the script once the native is back.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t mjs_val_t;
struct mjs;

typedef enum {
    MJS_OK,
    MJS_SYNTAX_ERROR,
    MJS_REFERENCE_ERROR,
    MJS_TYPE_ERROR,
    MJS_OUT_OF_MEMORY,
    MJS_INTERNAL_ERROR,
    MJS_NOT_IMPLEMENTED_ERROR,
    MJS_FILE_READ_ERROR,
    MJS_BAD_ARGS_ERROR,
    MJS_ERRS_CNT,
} mjs_err_t;

// Where the script's memory comes from. alloc and realloc return NULL when out of memory; the
// script then fails with an error.
typedef struct {
    void* (*alloc)(void* udata, size_t size);
    void* (*realloc)(void* udata, void* block, size_t size);
    void (*free)(void* udata, void* block);
    void* udata;
} MjsAllocator;

typedef void (*mjs_func_ptr_t)(struct mjs* mjs);
// Asked while a script runs; true ends it.
typedef bool (*MjsExecFlagsPoller)(struct mjs* mjs);
typedef void* (*mjs_ffi_resolver_t)(void* handle, const char* name);

struct mjs* mjs_create(void* context, const MjsAllocator* allocator);
void mjs_destroy(struct mjs* mjs);
void* mjs_get_context(struct mjs* mjs);

// Runs a script text; `filename` names it in errors and traces. `result` (may be NULL) receives
// the value of the last statement. A stop by the poller or mjs_exit returns MJS_OK.
mjs_err_t mjs_exec(struct mjs* mjs, const char* text, size_t length, const char* filename, mjs_val_t* result);
// The text of the last error, "" when there is none.
const char* mjs_strerror(struct mjs* mjs, mjs_err_t err);
// Call sites of the last runtime error, one "file:line" per line (innermost first), or "".
const char* mjs_get_stack_trace(struct mjs* mjs);
void mjs_set_exec_flags_poller(struct mjs* mjs, MjsExecFlagsPoller poller);
// Ends the running script at its next check.
void mjs_exit(struct mjs* mjs);

// Error recorded by a native: `err` with the text, put before any text already recorded.
void mjs_prepend_errorf(struct mjs* mjs, mjs_err_t err, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

void mjs_set_ffi_resolver(struct mjs* mjs, mjs_ffi_resolver_t resolver, void* handle);
void* mjs_ffi_resolve(struct mjs* mjs, const char* name);

// Values.
mjs_val_t mjs_mk_undefined(void);
mjs_val_t mjs_mk_null(void);
mjs_val_t mjs_mk_boolean(struct mjs* mjs, bool value);
mjs_val_t mjs_mk_number(struct mjs* mjs, double value);
mjs_val_t mjs_mk_string(struct mjs* mjs, const char* text, size_t length, int copy);
mjs_val_t mjs_mk_object(struct mjs* mjs);
mjs_val_t mjs_mk_array(struct mjs* mjs);
mjs_val_t mjs_mk_foreign(struct mjs* mjs, void* pointer);
mjs_val_t mjs_mk_foreign_func(struct mjs* mjs, mjs_func_ptr_t fn);
mjs_val_t mjs_mk_array_buf(struct mjs* mjs, const char* data, size_t length);
mjs_val_t mjs_get_global(struct mjs* mjs);

bool mjs_is_undefined(mjs_val_t v);
bool mjs_is_null(mjs_val_t v);
bool mjs_is_boolean(mjs_val_t v);
bool mjs_is_number(struct mjs* mjs, mjs_val_t v);
bool mjs_is_string(struct mjs* mjs, mjs_val_t v);
bool mjs_is_object(struct mjs* mjs, mjs_val_t v);
bool mjs_is_array(struct mjs* mjs, mjs_val_t v);
bool mjs_is_function(struct mjs* mjs, mjs_val_t v);
bool mjs_is_foreign(struct mjs* mjs, mjs_val_t v);
bool mjs_is_array_buf(struct mjs* mjs, mjs_val_t v);
bool mjs_is_typed_array(struct mjs* mjs, mjs_val_t v);
bool mjs_is_data_view(struct mjs* mjs, mjs_val_t v);

bool mjs_get_bool(struct mjs* mjs, mjs_val_t v);
double mjs_get_double(struct mjs* mjs, mjs_val_t v);
int mjs_get_int(struct mjs* mjs, mjs_val_t v);
int32_t mjs_get_int32(struct mjs* mjs, mjs_val_t v);
void* mjs_get_ptr(struct mjs* mjs, mjs_val_t v);
// Text of a string value, kept alive by the value; `length` (may be NULL) gets its byte count.
const char* mjs_get_string(struct mjs* mjs, mjs_val_t* v, size_t* length);
// Bytes of an array buffer, typed array or data view (NULL for anything else).
char* mjs_array_buf_get_ptr(struct mjs* mjs, mjs_val_t v, size_t* length);
// The buffer under a data view or typed array.
mjs_val_t mjs_dataview_get_buf(struct mjs* mjs, mjs_val_t v);
// Value as text, as the script's String() would give it. Fails (MJS_TYPE_ERROR) when the
// conversion throws. The text lives until `*need_free` says to free it (then with free()).
mjs_err_t mjs_to_string(struct mjs* mjs, mjs_val_t* v, char** text, size_t* length, int* need_free);

mjs_err_t mjs_set(struct mjs* mjs, mjs_val_t obj, const char* name, size_t length, mjs_val_t value);
mjs_val_t mjs_get(struct mjs* mjs, mjs_val_t obj, const char* name, size_t length);
unsigned long mjs_array_length(struct mjs* mjs, mjs_val_t arr);
mjs_val_t mjs_array_get(struct mjs* mjs, mjs_val_t arr, unsigned long index);
mjs_err_t mjs_array_push(struct mjs* mjs, mjs_val_t arr, mjs_val_t value);

// Inside a native.
int mjs_nargs(struct mjs* mjs);
mjs_val_t mjs_arg(struct mjs* mjs, int index);
void mjs_return(struct mjs* mjs, mjs_val_t value);

#ifdef __cplusplus
}
#endif
