// The script interpreter's interface: results, natives with arguments and errors, syntax and
// runtime error texts with traces, `let`, stopping a busy script, and memory taken from the
// firmware heap (running out is a script error, and everything comes back afterwards).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/platform/js/js.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/memmgr_heap.h"

namespace {

// The last out-of-memory script asks for 64 MiB at once, 16 times this region, so that request
// cannot fit however empty the heap is.
constexpr size_t kRegionSize = 4 * 1024 * 1024;
alignas(16) uint8_t region[kRegionSize];

// Null from the heap goes straight back to the interpreter, which is what lets the out-of-memory
// test see MJS_OUT_OF_MEMORY.
void* heap_alloc(void*, size_t size) {
    return memmgr_heap_try_malloc(size);
}
// Always moves: the new block is taken before the old one is freed, so growing needs room for both
// at once. On failure the old block is left untouched and still belongs to the interpreter, as
// with the standard realloc.
void* heap_realloc(void*, void* block, size_t size) {
    void* moved = memmgr_heap_try_malloc(size);
    if(!moved) return nullptr;
    const size_t old_size = memmgr_heap_usable_size(block);
    // Copies the smaller of the two sizes, so shrinking from 64 usable bytes to 16 copies 16 and
    // does not run past the new block.
    memcpy(moved, block, old_size < size ? old_size : size);
    memmgr_heap_free(block);
    return moved;
}
void heap_free(void*, void* block) {
    memmgr_heap_free(block);
}

const MjsAllocator kHeap{heap_alloc, heap_realloc, heap_free, nullptr};

// Each test gets its own interpreter in a freshly initialised heap, and passes only if destroying
// that interpreter gives back every byte it took.
class Js : public testing::Test {
protected:
    void SetUp() override {
        memmgr_heap_init_region(region, sizeof(region));
        // Taken after the heap is set up but before mjs_create, so the interpreter's own
        // allocations count in the comparison in TearDown.
        free_before = memmgr_get_free_heap();
        mjs_ = mjs_create(&context_marker, &kHeap);
        ASSERT_NE(mjs_, nullptr);
    }
    void TearDown() override {
        // The interpreter has to go first; a block it failed to release would then show as a lower
        // free count.
        mjs_destroy(mjs_);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    }

    // The path given here is the one the stack trace test expects in front of each line number.
    // Globals stay between calls, since all runs in a test share mjs_.
    mjs_err_t run(const std::string& text, mjs_val_t* result = nullptr) {
        return mjs_exec(mjs_, text.data(), text.size(), "/ext/apps/Scripts/test.js", result);
    }
    // Built from the returned length rather than up to a terminator, so a zero byte inside a
    // script string would be kept.
    std::string text_of(mjs_val_t v) {
        char* text = nullptr;
        size_t length = 0;
        int need_free = 0;
        EXPECT_EQ(mjs_to_string(mjs_, &v, &text, &length, &need_free), MJS_OK);
        return std::string(text, length);
    }
    void define(const char* name, mjs_func_ptr_t fn) {
        mjs_set(mjs_, mjs_get_global(mjs_), name, strlen(name), mjs_mk_foreign_func(mjs_, fn));
    }

    // Only its address matters: it is the context passed to mjs_create, and natives hand it to
    // scripts as a foreign pointer.
    int context_marker = 0;
    size_t free_before = 0;
    mjs* mjs_ = nullptr;
};

TEST_F(Js, EvaluatesToTheLastStatementsValue) {
    struct Case {
        const char* script;
        const char* text;
    };
    // The block-scope case gives 5 because `let` behaves like `var` here: x outlives the `if`
    // block. The property name, the strings and the regular expression check that the same three
    // letters are left alone outside a declaration.
    const Case cases[] = {
        {"1 + 2 * 3", "7"},
        {"var a = [1, 2]; a.push('x'); a.join('-')", "1-2-x"},
        {"let s = 'let'; s + ' it'", "let it"},                       // only the keyword changes
        {"function f() { if (true) { let x = 5; } return x; } f()", "5"}, // function scope
        {"var o = {let: 1}; o.let", "1"},
        {"'a // let' + \"b /* let */\"", "a // letb /* let */"},
        {"/let/.test('let') + ':' + 'x'.replace(/x/, 'let')", "true:let"},
    };
    for(const Case& c : cases) {
        mjs_val_t result = 0;
        ASSERT_EQ(run(c.script, &result), MJS_OK) << c.script << ": " << mjs_strerror(mjs_, MJS_INTERNAL_ERROR);
        EXPECT_EQ(text_of(result), c.text) << c.script;
    }
    EXPECT_EQ(mjs_get_context(mjs_), &context_marker);
}

// Adds its two number arguments; anything else is an argument error.
void add_numbers(mjs* m) {
    // The count is tested first, so the arguments are read only when there are exactly two.
    // Strings are refused, not converted.
    if(mjs_nargs(m) != 2 || !mjs_is_number(m, mjs_arg(m, 0)) || !mjs_is_number(m, mjs_arg(m, 1))) {
        mjs_prepend_errorf(m, MJS_BAD_ARGS_ERROR, "expected %s", "number");
        return;
    }
    mjs_return(m, mjs_mk_number(m, mjs_get_double(m, mjs_arg(m, 0)) + mjs_get_double(m, mjs_arg(m, 1))));
}

// Builds {name: first argument, items: [the rest], ptr: foreign}.
void describe(mjs* m) {
    mjs_val_t arg = mjs_arg(m, 0);
    mjs_val_t out = mjs_mk_object(m);
    size_t length = 0;
    // A first argument that is not a string yields null here, and the object then carries a null
    // name instead of failing.
    const char* name = mjs_get_string(m, &arg, &length);
    mjs_set(m, out, "name", 4, name ? mjs_mk_string(m, name, length, 1) : mjs_mk_null());
    mjs_val_t items = mjs_mk_array(m);
    // Starts at 1 because argument 0 is the name: describe('dev', true, null, 3) gives three
    // items.
    for(int i = 1; i < mjs_nargs(m); i++) mjs_array_push(m, items, mjs_arg(m, i));
    mjs_set(m, out, "items", 5, items);
    mjs_set(m, out, "ptr", 3, mjs_mk_foreign(m, mjs_get_context(m)));
    mjs_return(m, out);
}

// True only when the pointer survived the trip from native to script property and back unchanged.
void check_pointer(mjs* m) {
    mjs_return(m, mjs_mk_boolean(m, mjs_get_ptr(m, mjs_arg(m, 0)) == mjs_get_context(m)));
}

TEST_F(Js, NativesTakeArgumentsAndReturnValues) {
    define("add", add_numbers);
    define("describe", describe);
    define("check", check_pointer);
    mjs_val_t result = 0;
    // Three items plus 0.5 gives 3.5, and join renders the null item as an empty string, hence
    // "true,,3".
    ASSERT_EQ(run("var d = describe('dev', true, null, 3); add(d.items.length, 0.5) + ' ' + d.name + ' ' + "
                  "d.items.join(',') + ' ' + check(d.ptr)",
                  &result),
              MJS_OK)
        << mjs_strerror(mjs_, MJS_INTERNAL_ERROR);
    EXPECT_EQ(text_of(result), "3.5 dev true,,3 true");

    EXPECT_NE(run("add('1', 2)"), MJS_OK);
    EXPECT_EQ(std::string(mjs_strerror(mjs_, MJS_BAD_ARGS_ERROR)), "TypeError: expected number");
    // The error can be caught by the script like any other.
    ASSERT_EQ(run("var t; try { add(); } catch (e) { t = e.message; } t", &result), MJS_OK);
    // The message property holds the bare text; the "TypeError: " prefix appears only in the
    // mjs_strerror form checked above.
    EXPECT_EQ(text_of(result), "expected number");
}

TEST_F(Js, SyntaxErrorNamesTheLine) {
    // The parenthesis opened on the second line is never closed, so the parser stops at the
    // semicolon there.
    EXPECT_EQ(run("var a = 1;\nvar b = (2;\n"), MJS_SYNTAX_ERROR);
    const std::string text = mjs_strerror(mjs_, MJS_SYNTAX_ERROR);
    EXPECT_NE(text.find("SyntaxError"), std::string::npos) << text;
    EXPECT_NE(text.find("line 2"), std::string::npos) << text;
}

TEST_F(Js, RuntimeErrorHasTextAndTrace) {
    EXPECT_EQ(run("function inner() {\n  return undefinedName + 1;\n}\nfunction outer() { var r = inner(); return r; }\nouter();\n"),
              MJS_REFERENCE_ERROR);
    EXPECT_EQ(std::string(mjs_strerror(mjs_, MJS_REFERENCE_ERROR)), "ReferenceError: identifier 'undefinedName' undefined");
    EXPECT_EQ(std::string(mjs_get_stack_trace(mjs_)),
              "/ext/apps/Scripts/test.js:2\n/ext/apps/Scripts/test.js:4\n/ext/apps/Scripts/test.js:5");
    // A clean run clears what the failed one left.
    EXPECT_EQ(run("1"), MJS_OK);
    EXPECT_STREQ(mjs_get_stack_trace(mjs_), "");
}

// Asks to stop on its third call, so the script has been running in between.
int polls = 0;
// Returns false for polls 1 and 2 and true from the third on. The count is a global because the
// callback receives nothing but the interpreter.
bool stop_on_third_poll(mjs*) {
    return ++polls >= 3;
}

TEST_F(Js, PollerStopsAnEndlessLoop) {
    struct Case {
        const char* script;
    };
    // A catch block must not keep the script alive.
    const Case cases[] = {{"while (true) {}"}, {"for (;;) { try { while (true) {} } catch (e) {} }"}};
    mjs_set_exec_flags_poller(mjs_, stop_on_third_poll);
    for(const Case& c : cases) {
        polls = 0;
        EXPECT_EQ(run(c.script), MJS_OK) << c.script;
        // Exactly three: had the catch block resumed the loop, the poller would have been asked
        // again and the count would be higher. A stop also reports MJS_OK, not an error.
        EXPECT_EQ(polls, 3) << c.script;
    }
    // The stop is not sticky: the next run goes on to its end.
    mjs_set_exec_flags_poller(mjs_, nullptr);
    mjs_val_t result = 0;
    EXPECT_EQ(run("var n = 0; for (var i = 0; i < 1000000; i++) n += 1; n", &result), MJS_OK);
    EXPECT_EQ(text_of(result), "1000000");
    // An exit request from a native ends the script where it stands.
    mjs_set(mjs_, mjs_get_global(mjs_), "quit", 4, mjs_mk_foreign_func(mjs_, [](mjs* m) { mjs_exit(m); }));
    // No poller is installed now, so if quit() returned to the script this loop would never end.
    // The next run reads `after` as 0, proving the loop body was not entered.
    EXPECT_EQ(run("var after = 0; quit(); while (true) { after = 1; }"), MJS_OK);
    EXPECT_EQ(run("after", &result), MJS_OK);
    EXPECT_EQ(text_of(result), "0");
}

TEST_F(Js, RunningOutOfHeapIsAScriptError) {
    struct Case {
        const char* script;
    };
    // Three ways to run out: one string that doubles (16 characters reach 4 MiB after 18
    // doublings), many small arrays, and a single oversized request. They share one interpreter,
    // so the later ones also start after an earlier failure.
    const Case cases[] = {
        {"var s = 'xxxxxxxxxxxxxxxx'; while (true) { s = s + s; }"},
        {"var a = []; while (true) { a.push([1, 2, 3, 4, 5, 6, 7, 8]); }"},
        {"new ArrayBuffer(64 * 1024 * 1024)"},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(run(c.script), MJS_OUT_OF_MEMORY) << c.script;
        EXPECT_STREQ(mjs_strerror(mjs_, MJS_OUT_OF_MEMORY), "Error: alloc failed") << c.script;
        // The interpreter is still usable afterwards.
        mjs_val_t result = 0;
        ASSERT_EQ(run("'ok'", &result), MJS_OK) << c.script;
        EXPECT_EQ(text_of(result), "ok");
    }
}

TEST_F(Js, BuffersShareTheirBytes) {
    const char bytes[] = {1, 2, 3, 4};
    mjs_val_t buffer = mjs_mk_array_buf(mjs_, bytes, sizeof(bytes));
    mjs_set(mjs_, mjs_get_global(mjs_), "buf", 3, buffer);
    mjs_val_t view = 0;
    // The script writes through the typed array, then returns a view that skips the first byte.
    ASSERT_EQ(run("var u = new Uint8Array(buf); u[0] = 9; new DataView(buf, 1)", &view), MJS_OK);
    size_t length = 0;
    char* data = mjs_array_buf_get_ptr(mjs_, buffer, &length);
    ASSERT_EQ(length, 4u);
    // The 9 written by the script is visible through the native pointer, so the typed array did
    // not copy the buffer.
    EXPECT_EQ(data[0], 9);
    EXPECT_TRUE(mjs_is_array_buf(mjs_, buffer));
    EXPECT_TRUE(mjs_is_data_view(mjs_, view));
    EXPECT_FALSE(mjs_is_typed_array(mjs_, view));
    // For a view the same call gives the view's own window: one byte in, with 3 of the 4 bytes
    // left.
    EXPECT_EQ(mjs_array_buf_get_ptr(mjs_, view, &length), data + 1);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(mjs_array_buf_get_ptr(mjs_, mjs_dataview_get_buf(mjs_, view), nullptr), data);
    mjs_val_t typed = 0;
    ASSERT_EQ(run("u", &typed), MJS_OK);
    EXPECT_TRUE(mjs_is_typed_array(mjs_, typed));
    EXPECT_FALSE(mjs_is_array_buf(mjs_, typed));
}

} // namespace
