// Value handles: immediates for undefined, null and booleans, slots for everything else; making,
// testing and reading values, properties and arrays, buffers.
#include "js_i.h"

#include <cstring>

namespace {

constexpr uint64_t kTagShift = 56;
enum Tag : uint64_t { kUndefined = 0, kNull = 1, kFalse = 2, kTrue = 3, kSlot = 4 };

Tag tag_of(mjs_val_t v) {
    return static_cast<Tag>(v >> kTagShift);
}

// Runs `test` on the value pushed for `v`, then pops it.
template <typename Test>
auto with_value(mjs* m, mjs_val_t v, Test test) {
    js_slots::push(m, v);
    auto result = test(m->ctx);
    duk_pop(m->ctx);
    return result;
}

bool instance_of(mjs* m, mjs_val_t v, const char* constructor) {
    if(tag_of(v) != kSlot) return false;
    return with_value(m, v, [constructor](duk_context* ctx) {
        if(!duk_is_object(ctx, -1)) return false;
        duk_get_global_string(ctx, constructor);
        const bool callable = duk_is_function(ctx, -1);
        const bool result = callable && duk_instanceof(ctx, -2, -1);
        duk_pop(ctx);
        return result;
    });
}

} // namespace

namespace js_slots {

mjs_val_t take(mjs* m) {
    duk_context* ctx = m->ctx;
    const duk_int_t type = duk_get_type(ctx, -1);
    if(type == DUK_TYPE_UNDEFINED || type == DUK_TYPE_NULL || type == DUK_TYPE_BOOLEAN || type == DUK_TYPE_NONE) {
        const Tag tag = type == DUK_TYPE_NULL ? kNull
                        : type == DUK_TYPE_BOOLEAN ? (duk_get_boolean(ctx, -1) ? kTrue : kFalse)
                                                   : kUndefined;
        duk_pop(ctx);
        return static_cast<uint64_t>(tag) << kTagShift;
    }
    duk_push_heapptr(ctx, m->slots);
    duk_swap_top(ctx, -2);
    duk_put_prop_index(ctx, -2, m->slot_count);
    duk_pop(ctx);
    return (static_cast<uint64_t>(kSlot) << kTagShift) | m->slot_count++;
}

void push(mjs* m, mjs_val_t v) {
    duk_context* ctx = m->ctx;
    switch(tag_of(v)) {
    case kNull:
        duk_push_null(ctx);
        return;
    case kFalse:
    case kTrue:
        duk_push_boolean(ctx, tag_of(v) == kTrue);
        return;
    case kSlot:
        if(static_cast<uint32_t>(v) < m->slot_count) {
            duk_push_heapptr(ctx, m->slots);
            duk_get_prop_index(ctx, -1, static_cast<uint32_t>(v));
            duk_remove(ctx, -2);
            return;
        }
        break;
    default:
        break;
    }
    duk_push_undefined(ctx);
}

void truncate(mjs* m, uint32_t count) {
    if(count >= m->slot_count) return;
    duk_push_heapptr(m->ctx, m->slots);
    duk_set_length(m->ctx, -1, count);
    duk_pop(m->ctx);
    m->slot_count = count;
}

} // namespace js_slots

mjs_val_t mjs_mk_undefined(void) {
    return static_cast<uint64_t>(kUndefined) << kTagShift;
}
mjs_val_t mjs_mk_null(void) {
    return static_cast<uint64_t>(kNull) << kTagShift;
}
mjs_val_t mjs_mk_boolean(mjs*, bool value) {
    return static_cast<uint64_t>(value ? kTrue : kFalse) << kTagShift;
}
mjs_val_t mjs_mk_number(mjs* m, double value) {
    duk_push_number(m->ctx, value);
    return js_slots::take(m);
}
mjs_val_t mjs_mk_string(mjs* m, const char* text, size_t length, int) {
    duk_push_lstring(m->ctx, text, length);
    return js_slots::take(m);
}
mjs_val_t mjs_mk_object(mjs* m) {
    duk_push_object(m->ctx);
    return js_slots::take(m);
}
mjs_val_t mjs_mk_array(mjs* m) {
    duk_push_array(m->ctx);
    return js_slots::take(m);
}
mjs_val_t mjs_mk_foreign(mjs* m, void* pointer) {
    duk_push_pointer(m->ctx, pointer);
    return js_slots::take(m);
}
mjs_val_t mjs_mk_array_buf(mjs* m, const char* data, size_t length) {
    void* bytes = duk_push_fixed_buffer(m->ctx, length);
    if(length) std::memcpy(bytes, data, length);
    duk_push_buffer_object(m->ctx, -1, 0, length, DUK_BUFOBJ_ARRAYBUFFER);
    duk_remove(m->ctx, -2);
    return js_slots::take(m);
}
mjs_val_t mjs_get_global(mjs* m) {
    duk_push_global_object(m->ctx);
    return js_slots::take(m);
}

bool mjs_is_undefined(mjs_val_t v) {
    return tag_of(v) == kUndefined || (tag_of(v) > kSlot);
}
bool mjs_is_null(mjs_val_t v) {
    return tag_of(v) == kNull;
}
bool mjs_is_boolean(mjs_val_t v) {
    return tag_of(v) == kFalse || tag_of(v) == kTrue;
}

#define KORVEX_JS_TYPE_TEST(name, test)                                                    \
    bool name(mjs* m, mjs_val_t v) {                                                        \
        return tag_of(v) == kSlot && with_value(m, v, [](duk_context* ctx) { return test; }); \
    }
KORVEX_JS_TYPE_TEST(mjs_is_number, duk_is_number(ctx, -1) != 0)
KORVEX_JS_TYPE_TEST(mjs_is_string, duk_is_string(ctx, -1) != 0)
KORVEX_JS_TYPE_TEST(mjs_is_object, duk_is_object(ctx, -1) && !duk_is_function(ctx, -1) && !duk_is_array(ctx, -1))
KORVEX_JS_TYPE_TEST(mjs_is_array, duk_is_array(ctx, -1) != 0)
KORVEX_JS_TYPE_TEST(mjs_is_function, duk_is_function(ctx, -1) != 0)
KORVEX_JS_TYPE_TEST(mjs_is_foreign, duk_is_pointer(ctx, -1) != 0)
#undef KORVEX_JS_TYPE_TEST

bool mjs_is_array_buf(mjs* m, mjs_val_t v) {
    return instance_of(m, v, "ArrayBuffer");
}
bool mjs_is_data_view(mjs* m, mjs_val_t v) {
    return instance_of(m, v, "DataView");
}
bool mjs_is_typed_array(mjs* m, mjs_val_t v) {
    if(tag_of(v) != kSlot || mjs_is_array_buf(m, v) || mjs_is_data_view(m, v)) return false;
    return with_value(m, v, [](duk_context* ctx) { return duk_is_object(ctx, -1) && duk_is_buffer_data(ctx, -1); });
}

bool mjs_get_bool(mjs* m, mjs_val_t v) {
    if(mjs_is_boolean(v)) return tag_of(v) == kTrue;
    return with_value(m, v, [](duk_context* ctx) { return duk_is_boolean(ctx, -1) && duk_get_boolean(ctx, -1); });
}
double mjs_get_double(mjs* m, mjs_val_t v) {
    return with_value(m, v, [](duk_context* ctx) { return duk_get_number(ctx, -1); });
}
int mjs_get_int(mjs* m, mjs_val_t v) {
    return static_cast<int>(mjs_get_int32(m, v));
}
int32_t mjs_get_int32(mjs* m, mjs_val_t v) {
    return with_value(m, v, [](duk_context* ctx) { return duk_is_number(ctx, -1) ? duk_to_int32(ctx, -1) : 0; });
}
void* mjs_get_ptr(mjs* m, mjs_val_t v) {
    return with_value(m, v, [](duk_context* ctx) { return duk_get_pointer(ctx, -1); });
}

const char* mjs_get_string(mjs* m, mjs_val_t* v, size_t* length) {
    duk_size_t size = 0;
    const char* text = with_value(m, *v, [&size](duk_context* ctx) { return duk_get_lstring(ctx, -1, &size); });
    if(length) *length = text ? size : 0;
    return text;
}

char* mjs_array_buf_get_ptr(mjs* m, mjs_val_t v, size_t* length) {
    duk_size_t size = 0;
    void* data = with_value(m, v, [&size](duk_context* ctx) {
        return duk_is_buffer_data(ctx, -1) ? duk_get_buffer_data(ctx, -1, &size) : nullptr;
    });
    if(length) *length = data ? size : 0;
    return static_cast<char*>(data);
}

mjs_val_t mjs_dataview_get_buf(mjs* m, mjs_val_t v) {
    if(!mjs_is_data_view(m, v) && !mjs_is_typed_array(m, v)) return mjs_mk_undefined();
    js_slots::push(m, v);
    duk_get_prop_string(m->ctx, -1, "buffer");
    duk_remove(m->ctx, -2);
    return js_slots::take(m);
}

mjs_err_t mjs_to_string(mjs* m, mjs_val_t* v, char** text, size_t* length, int* need_free) {
    js_slots::push(m, *v);
    const duk_int_t rc = duk_safe_call(m->ctx, [](duk_context* ctx, void*) -> duk_ret_t {
        duk_to_string(ctx, -1);
        return 1;
    }, nullptr, 1, 1);
    if(rc != 0) {
        duk_pop(m->ctx);
        return MJS_TYPE_ERROR;
    }
    mjs_val_t converted = js_slots::take(m);
    *text = const_cast<char*>(mjs_get_string(m, &converted, length));
    if(need_free) *need_free = 0;
    return MJS_OK;
}

mjs_err_t mjs_set(mjs* m, mjs_val_t obj, const char* name, size_t length, mjs_val_t value) {
    js_slots::push(m, obj);
    if(!duk_is_object(m->ctx, -1)) {
        duk_pop(m->ctx);
        return MJS_TYPE_ERROR;
    }
    js_slots::push(m, value);
    duk_put_prop_lstring(m->ctx, -2, name, length);
    duk_pop(m->ctx);
    return MJS_OK;
}

mjs_val_t mjs_get(mjs* m, mjs_val_t obj, const char* name, size_t length) {
    js_slots::push(m, obj);
    if(!duk_is_object(m->ctx, -1)) {
        duk_pop(m->ctx);
        return mjs_mk_undefined();
    }
    duk_get_prop_lstring(m->ctx, -1, name, length);
    duk_remove(m->ctx, -2);
    return js_slots::take(m);
}

unsigned long mjs_array_length(mjs* m, mjs_val_t arr) {
    return with_value(m, arr, [](duk_context* ctx) -> unsigned long {
        return duk_is_array(ctx, -1) ? duk_get_length(ctx, -1) : 0;
    });
}

mjs_val_t mjs_array_get(mjs* m, mjs_val_t arr, unsigned long index) {
    if(!mjs_is_array(m, arr)) return mjs_mk_undefined();
    js_slots::push(m, arr);
    duk_get_prop_index(m->ctx, -1, static_cast<duk_uarridx_t>(index));
    duk_remove(m->ctx, -2);
    return js_slots::take(m);
}

mjs_err_t mjs_array_push(mjs* m, mjs_val_t arr, mjs_val_t value) {
    if(!mjs_is_array(m, arr)) return MJS_TYPE_ERROR;
    js_slots::push(m, arr);
    js_slots::push(m, value);
    duk_put_prop_index(m->ctx, -2, static_cast<duk_uarridx_t>(duk_get_length(m->ctx, -2)));
    duk_pop(m->ctx);
    return MJS_OK;
}
