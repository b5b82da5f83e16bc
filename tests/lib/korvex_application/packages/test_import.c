/* A package that needs a function the firmware does not export. */
#include <korvex/korvex.h>

void no_such_fn(void);

int32_t test_import_app(void* args) {
    (void)args;
    no_such_fn();
    return 0;
}
