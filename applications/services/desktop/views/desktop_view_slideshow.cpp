// Slideshow view: the file is read when the view is entered and dropped when it is left.
#include "desktop_view_slideshow.h"

#include "applications/services/desktop/helpers/slideshow.h"
#include "applications/services/gui/modules/module_model.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/timer.h"

// Shows a slideshow page by page and tells the desktop when it is over or when the device should
// power off. Entering the view allocates and loads the slideshow into the model, drawing and input
// use it there, and leaving frees it, so input relies on enter having run. A single one-shot timer
// serves both the long idle wait and the short hold of Ok, and either one ends in the same
// power-off event. Events are sent outside the model scope.
struct DesktopSlideshowView {
    View* view;
    ZarnTimer* timer;
    DesktopViewCallback callback;
    void* context;
};

namespace {

constexpr uint32_t kIdlePoweroffMs = 3600000;
constexpr uint32_t kHoldPoweroffMs = 5000;

struct DesktopSlideshowViewModel {
    // Owned by the view between enter and exit, and null the rest of the time.
    Slideshow* slideshow = nullptr;
};

using Model = ModelScope<DesktopSlideshowViewModel>;

void send(DesktopSlideshowView* slideshow_view, DesktopEvent event) {
    if(slideshow_view->callback) slideshow_view->callback(event, slideshow_view->context);
}

void start_timer(DesktopSlideshowView* slideshow_view, uint32_t ms) {
    zarn_check(zarn_timer_start(slideshow_view->timer, zarn_ms_to_ticks(ms)) == ZarnStatusOk);
}

void desktop_view_slideshow_draw(Canvas* canvas, void* data) {
    auto* model = static_cast<DesktopSlideshowViewModel*>(data);
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    // Before enter and after exit there is no slideshow, and just the cleared canvas is shown.
    if(model->slideshow) slideshow_draw(model->slideshow, canvas, 0, 0);
}

bool desktop_view_slideshow_input(InputEvent* event, void* context) {
    auto* slideshow_view = static_cast<DesktopSlideshowView*>(context);
    bool completed = false;
    {
        Model model(slideshow_view->view, true);
        Slideshow* slideshow = model->slideshow;
        if(event->key == InputKeyOk && event->type == InputTypePress) {
            // The hold borrows the timer of the idle wait, so 5000 ms counts instead of the hour
            // while Ok is down.
            start_timer(slideshow_view, kHoldPoweroffMs);
        } else if(event->key == InputKeyOk && event->type == InputTypeRelease) {
            zarn_check(zarn_timer_stop(slideshow_view->timer) == ZarnStatusOk);
            // Letting go of Ok starts the hour from zero again; a one-page show has no idle wait,
            // the same rule as in enter.
            if(!slideshow_is_one_page(slideshow)) start_timer(slideshow_view, kIdlePoweroffMs);
        } else if(event->type == InputTypeShort) {
            if(event->key == InputKeyRight || event->key == InputKeyOk) {
                // A false result is taken as the end of the show, so Right or Ok then completes
                // it, as Back does on any page.
                completed = !slideshow_advance(slideshow);
            } else if(event->key == InputKeyLeft) {
                slideshow_goback(slideshow);
            } else if(event->key == InputKeyBack) {
                completed = true;
            }
        }
    }
    // Sent after the scope has closed, because the callback may lead to leaving the view, and exit
    // takes the model itself.
    if(completed) send(slideshow_view, DesktopSlideshowCompleted);
    return true;
}

void desktop_view_slideshow_timer_callback(void* context) {
    send(static_cast<DesktopSlideshowView*>(context), DesktopSlideshowPoweroff);
}

void desktop_view_slideshow_enter(void* context) {
    auto* slideshow_view = static_cast<DesktopSlideshowView*>(context);
    bool loaded;
    bool one_page;
    {
        Model model(slideshow_view->view, true);
        // A new slideshow is made for each entry, so the file is read afresh every time.
        model->slideshow = slideshow_alloc();
        loaded = slideshow_load(model->slideshow, SLIDESHOW_FILE_PATH);
        one_page = slideshow_is_one_page(model->slideshow);
    }
    if(!loaded) {
        // A show that fails to load is over at once and no timer is armed; its object stays in the
        // model until exit frees it.
        send(slideshow_view, DesktopSlideshowCompleted);
    } else if(!one_page) {
        start_timer(slideshow_view, kIdlePoweroffMs);
    }
}

void desktop_view_slideshow_exit(void* context) {
    auto* slideshow_view = static_cast<DesktopSlideshowView*>(context);
    // Stopped first, so that neither wait can ask for power-off once the view has been left.
    zarn_check(zarn_timer_stop(slideshow_view->timer) == ZarnStatusOk);
    Model model(slideshow_view->view, false);
    slideshow_free(model->slideshow);
    // Cleared in the same scope as the free, so a later draw finds null and not a freed object.
    model->slideshow = nullptr;
}

} // namespace

DesktopSlideshowView* desktop_view_slideshow_alloc(void) {
    auto* slideshow_view = new DesktopSlideshowView{};
    slideshow_view->view = view_alloc();
    module_model_create<DesktopSlideshowViewModel>(slideshow_view->view);
    slideshow_view->timer = zarn_timer_alloc(desktop_view_slideshow_timer_callback, ZarnTimerTypeOnce, slideshow_view);
    view_set_context(slideshow_view->view, slideshow_view);
    view_set_draw_callback(slideshow_view->view, desktop_view_slideshow_draw);
    view_set_input_callback(slideshow_view->view, desktop_view_slideshow_input);
    view_set_enter_callback(slideshow_view->view, desktop_view_slideshow_enter);
    view_set_exit_callback(slideshow_view->view, desktop_view_slideshow_exit);
    return slideshow_view;
}

void desktop_view_slideshow_free(DesktopSlideshowView* slideshow_view) {
    zarn_check(slideshow_view);
    // The timer goes first because its callback uses slideshow_view. The slideshow itself is freed
    // by exit, not here, so the view has to be left before this call.
    zarn_timer_free(slideshow_view->timer);
    module_model_destroy<DesktopSlideshowViewModel>(slideshow_view->view);
    view_free(slideshow_view->view);
    delete slideshow_view;
}

View* desktop_view_slideshow_get_view(DesktopSlideshowView* slideshow_view) {
    return slideshow_view->view;
}

void desktop_view_slideshow_set_callback(
    DesktopSlideshowView* slideshow_view, DesktopViewCallback callback, void* context) {
    slideshow_view->callback = callback;
    slideshow_view->context = context;
}
