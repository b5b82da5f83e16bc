// Home screen keys. The picture is the animation view's, which lies above this one; this view only
// turns keys into desktop events. Every key event is consumed.
#include "desktop_view_main.h"

#include <optional>

#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/timer.h"

// Turns home screen keys into desktop events and hands them to one registered callback. Input
// splits off Back first, which only runs the power-off timer; other keys are looked up in one of
// two tables, chosen by dummy_mode. Both the input handler and the timer callback end in send, so
// they share the callback and its context. A new view has normal keys and no callback, and events
// are dropped until one is set.
struct DesktopMainView {
    View* view;
    DesktopViewCallback callback;
    void* context;
    ZarnTimer* poweroff_timer;
    bool dummy_mode;
};

namespace {

constexpr uint32_t kPoweroffHoldMs = 5000;

// What a key's short and long presses send; a key missing from a table sends nothing.
struct KeyEvents {
    InputKey key;
    // std::nullopt mutes just this kind of press, so the key can still send an event on the other
    // kind.
    std::optional<DesktopEvent> short_event;
    std::optional<DesktopEvent> long_event;
};

constexpr KeyEvents kNormalKeys[] = {
    {InputKeyOk, DesktopMainEventOpenMenu, std::nullopt},
    {InputKeyUp, DesktopMainEventOpenLockMenu, DesktopMainEventLock},
    {InputKeyDown, DesktopMainEventOpenArchive, DesktopMainEventOpenDebug},
    {InputKeyLeft, DesktopMainEventOpenFavoriteLeftShort, DesktopMainEventOpenFavoriteLeftLong},
    // A short Right is the animation view's: it starts an interaction.
    {InputKeyRight, std::nullopt, DesktopMainEventOpenFavoriteRightLong},
};

// Right has no row here, so dummy mode ignores it, and no long press sends anything.
constexpr KeyEvents kDummyKeys[] = {
    {InputKeyOk, DesktopDummyEventOpenOk, std::nullopt},
    {InputKeyUp, DesktopMainEventOpenLockMenu, std::nullopt},
    {InputKeyDown, DesktopDummyEventOpenDown, std::nullopt},
    {InputKeyLeft, DesktopDummyEventOpenLeft, std::nullopt},
};

void send(DesktopMainView* main_view, DesktopEvent event) {
    if(main_view->callback) main_view->callback(event, main_view->context);
}

template <size_t N>
void dispatch(DesktopMainView* main_view, const KeyEvents (&table)[N], const InputEvent* event) {
    // The search ends at the first row with the key, so a key may have only one row per table.
    // Other event types, such as Press and Release, match neither test and send nothing.
    for(const auto& entry : table) {
        if(entry.key != event->key) continue;
        if(event->type == InputTypeShort && entry.short_event) send(main_view, *entry.short_event);
        if(event->type == InputTypeLong && entry.long_event) send(main_view, *entry.long_event);
        return;
    }
}

bool desktop_main_input_callback(InputEvent* event, void* context) {
    auto* main_view = static_cast<DesktopMainView*>(context);
    if(event->key == InputKeyBack) {
        if(event->type == InputTypePress) {
            // Started on press and stopped on release, so the power-off event comes only if Back
            // stays down for the full 5000 ms.
            zarn_check(zarn_timer_start(main_view->poweroff_timer, zarn_ms_to_ticks(kPoweroffHoldMs)) == ZarnStatusOk);
        } else if(event->type == InputTypeRelease) {
            zarn_check(zarn_timer_stop(main_view->poweroff_timer) == ZarnStatusOk);
        }
        return true;
    }
    if(main_view->dummy_mode) {
        dispatch(main_view, kDummyKeys, event);
    } else {
        dispatch(main_view, kNormalKeys, event);
    }
    return true;
}

void desktop_main_poweroff_timer_callback(void* context) {
    send(static_cast<DesktopMainView*>(context), DesktopMainEventOpenPowerOff);
}

} // namespace

DesktopMainView* desktop_main_alloc(void) {
    auto* main_view = new DesktopMainView{};
    main_view->view = view_alloc();
    view_set_context(main_view->view, main_view);
    view_set_input_callback(main_view->view, desktop_main_input_callback);
    main_view->poweroff_timer = zarn_timer_alloc(desktop_main_poweroff_timer_callback, ZarnTimerTypeOnce, main_view);
    return main_view;
}

void desktop_main_free(DesktopMainView* main_view) {
    zarn_check(main_view);
    // The timer goes first because its callback uses main_view, which is deleted last.
    zarn_timer_free(main_view->poweroff_timer);
    view_free(main_view->view);
    delete main_view;
}

View* desktop_main_get_view(DesktopMainView* main_view) {
    return main_view->view;
}

void desktop_main_set_callback(DesktopMainView* main_view, DesktopViewCallback callback, void* context) {
    main_view->callback = callback;
    main_view->context = context;
}

void desktop_main_set_dummy_mode_state(DesktopMainView* main_view, bool dummy_mode) {
    main_view->dummy_mode = dummy_mode;
}
