// Empty screen: a bare view; without callbacks it leaves the cleared frame and consumes no key.
#include "empty_screen.h"

#include "zarn/core/check.h"

struct EmptyScreen {
    View* view;
};

EmptyScreen* empty_screen_alloc(void) {
    EmptyScreen* empty_screen = new EmptyScreen{};
    empty_screen->view = view_alloc();
    return empty_screen;
}

void empty_screen_free(EmptyScreen* empty_screen) {
    zarn_check(empty_screen);
    view_free(empty_screen->view);
    delete empty_screen;
}

View* empty_screen_get_view(EmptyScreen* empty_screen) {
    zarn_check(empty_screen);
    return empty_screen->view;
}
