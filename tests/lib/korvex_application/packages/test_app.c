/* A package that touches every kind of section and reference the loader relocates: strings in
 * .rodata, a pointer table and a counter in .data, zeroed .bss, init and fini arrays, a jump table,
 * firmware functions and firmware data. */
#include <korvex/korvex.h>

#define TAG "TestApp"

static int counter;
static volatile int initialised = 5;
static const char* words[] = {"zero", "one", "two", "three"};

__attribute__((constructor)) static void on_init(void) {
    counter += 10;
    ZARN_LOG_I(TAG, "init ran");
}

__attribute__((destructor)) static void on_fini(void) {
    ZARN_LOG_I(TAG, "fini ran");
}

static int __attribute__((noinline)) classify(int value) {
    switch(value) {
    case 0: return 3;
    case 1: return 7;
    case 2: return 11;
    case 3: return 13;
    case 4: return 17;
    case 5: return 19;
    case 6: return 29;
    default: return 23;
    }
}

int32_t test_app_app(void* args) {
    ZARN_LOG_I(TAG, "args %s", args ? (const char*)args : "none");
    ZARN_LOG_I(TAG, "sequence at %p", (const void*)&sequence_success);
    ZarnString* text = zarn_string_alloc_printf("%s-%s", words[1], words[3]);
    const int joined = strcmp(zarn_string_get_cstr(text), "one-three") == 0;
    zarn_string_free(text);
    return counter + classify(initialised) + (joined ? 100 : 0);
}
