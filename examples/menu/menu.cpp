// Example application in C++: a view dispatcher with a submenu of three fruits and a widget that
// shows the one chosen. Back on the widget returns to the menu, Back on the menu leaves.
#include <korvex/korvex.h>

namespace {

enum ViewId : uint32_t { ViewMenu, ViewChoice };

constexpr const char* kFruits[] = {"Apple", "Banana", "Cherry"};

class MenuApp {
public:
    MenuApp() {
        gui_ = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
        dispatcher_ = view_dispatcher_alloc();
        view_dispatcher_set_event_callback_context(dispatcher_, this);
        view_dispatcher_set_navigation_event_callback(dispatcher_, [](void* context) {
            static_cast<MenuApp*>(context)->leave();
            return true;
        });

        submenu_ = submenu_alloc();
        submenu_set_header(submenu_, "Pick a fruit");
        for(uint32_t i = 0; i < sizeof(kFruits) / sizeof(kFruits[0]); i++) {
            submenu_add_item(submenu_, kFruits[i], i, [](void* context, uint32_t index) {
                static_cast<MenuApp*>(context)->show(index);
            }, this);
        }
        view_dispatcher_add_view(dispatcher_, ViewMenu, submenu_get_view(submenu_));

        widget_ = widget_alloc();
        View* choice = widget_get_view(widget_);
        view_set_previous_callback(choice, [](void*) -> uint32_t { return ViewMenu; });
        view_dispatcher_add_view(dispatcher_, ViewChoice, choice);

        view_dispatcher_attach_to_gui(dispatcher_, gui_, ViewDispatcherTypeFullscreen);
        view_dispatcher_switch_to_view(dispatcher_, ViewMenu);
    }

    ~MenuApp() {
        view_dispatcher_remove_view(dispatcher_, ViewMenu);
        view_dispatcher_remove_view(dispatcher_, ViewChoice);
        submenu_free(submenu_);
        widget_free(widget_);
        view_dispatcher_free(dispatcher_);
        zarn_record_close(RECORD_GUI);
    }

    MenuApp(const MenuApp&) = delete;
    MenuApp& operator=(const MenuApp&) = delete;

    void run() { view_dispatcher_run(dispatcher_); }

private:
    void show(uint32_t index) {
        widget_reset(widget_);
        widget_add_string_element(widget_, 64, 20, AlignCenter, AlignCenter, FontPrimary, "You picked");
        widget_add_string_element(widget_, 64, 40, AlignCenter, AlignCenter, FontPrimary, kFruits[index]);
        ZARN_LOG_I("Menu", "picked %s", kFruits[index]);
        view_dispatcher_switch_to_view(dispatcher_, ViewChoice);
    }

    void leave() { view_dispatcher_stop(dispatcher_); }

    Gui* gui_;
    ViewDispatcher* dispatcher_;
    Submenu* submenu_;
    Widget* widget_;
};

} // namespace

extern "C" int32_t menu_app(void*) {
    MenuApp* app = new MenuApp();
    app->run();
    delete app;
    return 0;
}
