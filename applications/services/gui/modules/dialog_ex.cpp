// Dialog: drawing of texts, icon and buttons, and the button keys turned into results.
#include "dialog_ex.h"

#include "applications/services/gui/elements.h"
#include "module_model.h"
#include "zarn/core/check.h"
#include "zarn/core/zarn_string.h"

// Draws a header, a text, an icon and up to three buttons, and turns Left, Ok and Right into
// results for one callback. What is drawn lives in the view's model and is changed by the setters,
// while the callback, its context and the extended events switch sit here, outside the model. A
// button exists only while its text is not empty, and that one test decides both whether it is
// drawn and whether its key is consumed. Until a callback is set, keys pass through.
struct DialogEx {
    View* view;
    void* context;
    DialogExResultCallback callback;
    bool enable_extended_events;
};

namespace {

// A positioned text that owns its string from construction to destruction, so the pointer is there
// even when nothing has been set.
struct TextElement {
    ZarnString* text = zarn_string_alloc();
    uint8_t x = 0;
    uint8_t y = 0;
    Align horizontal = AlignLeft;
    Align vertical = AlignBottom;

    ~TextElement() {
        zarn_string_free(text);
    }
    void set(const char* value, uint8_t new_x, uint8_t new_y, Align new_horizontal, Align new_vertical) {
        // A null text is stored as an empty one, which draw then skips.
        zarn_string_set_str(text, value ? value : "");
        x = new_x;
        y = new_y;
        horizontal = new_horizontal;
        vertical = new_vertical;
    }
    void draw(Canvas* canvas, Font font) const {
        if(zarn_string_empty(text)) return;
        canvas_set_font(canvas, font);
        elements_multiline_text_aligned(canvas, x, y, horizontal, vertical, zarn_string_get_cstr(text));
    }
};

// The icon is borrowed, so it must stay alive while it is shown. A null pointer means no icon.
struct IconElement {
    uint8_t x;
    uint8_t y;
    const Icon* icon;
};

struct DialogExModel {
    TextElement header;
    TextElement text;
    IconElement icon = {};
    ZarnString* left_text = zarn_string_alloc();
    ZarnString* center_text = zarn_string_alloc();
    ZarnString* right_text = zarn_string_alloc();

    DialogExModel() = default;
    // The strings are held as raw pointers and freed in the destructor, so a copied model would
    // free them twice.
    DialogExModel(const DialogExModel&) = delete;
    DialogExModel& operator=(const DialogExModel&) = delete;
    ~DialogExModel() {
        zarn_string_free(left_text);
        zarn_string_free(center_text);
        zarn_string_free(right_text);
    }
};

using Model = ModelScope<DialogExModel>;

void dialog_ex_draw_callback(Canvas* canvas, void* data) {
    DialogExModel* model = static_cast<DialogExModel*>(data);
    canvas_set_color(canvas, ColorBlack);
    // Drawn first, so texts and buttons that overlap the icon end up on top of it.
    if(model->icon.icon) canvas_draw_icon(canvas, model->icon.x, model->icon.y, model->icon.icon);
    model->header.draw(canvas, FontPrimary);
    model->text.draw(canvas, FontSecondary);
    // Set again because an empty text returns before choosing its font, which would leave the
    // buttons in the header's font.
    canvas_set_font(canvas, FontSecondary);
    if(!zarn_string_empty(model->left_text)) elements_button_left(canvas, zarn_string_get_cstr(model->left_text));
    if(!zarn_string_empty(model->center_text)) {
        elements_button_center(canvas, zarn_string_get_cstr(model->center_text));
    }
    if(!zarn_string_empty(model->right_text)) elements_button_right(canvas, zarn_string_get_cstr(model->right_text));
}

// Consumes an event only when it leads to a callback; a key without a button, or an event type
// that is not reported, goes on unhandled.
bool dialog_ex_input_callback(InputEvent* event, void* context) {
    DialogEx* dialog_ex = static_cast<DialogEx*>(context);
    if(!dialog_ex->callback) return false;

    // Position of the button from left to right, used both to pick its text and as the offset
    // within a group of results.
    size_t button = 0;
    switch(event->key) {
    case InputKeyLeft:
        button = 0;
        break;
    case InputKeyOk:
        button = 1;
        break;
    case InputKeyRight:
        button = 2;
        break;
    default:
        return false;
    }
    bool has_button = false;
    {
        Model model(dialog_ex->view, false);
        // The order must match the button numbers chosen above.
        const ZarnString* texts[] = {model->left_text, model->center_text, model->right_text};
        has_button = !zarn_string_empty(texts[button]);
    }
    if(!has_button) return false;

    DialogExResult result;
    if(event->type == InputTypeShort) {
        // Results come in groups of three in the order left, center, right, so the group's first
        // value plus the button number gives the result. Releasing Right is 6 + 2 = 8,
        // DialogExReleaseRight. Reordering the enum would break this.
        result = DialogExResult(DialogExResultLeft + button);
    } else if(dialog_ex->enable_extended_events && event->type == InputTypePress) {
        result = DialogExResult(DialogExPressLeft + button);
    } else if(dialog_ex->enable_extended_events && event->type == InputTypeRelease) {
        result = DialogExResult(DialogExReleaseLeft + button);
    } else {
        return false;
    }
    // Called with the model released, so the callback can change texts or buttons through the
    // setters, which take the model themselves.
    dialog_ex->callback(result, dialog_ex->context);
    return true;
}

// Serves all three buttons; the member pointer says which string of the model to replace. A null
// text becomes empty and so removes the button.
void set_button(DialogEx* dialog_ex, ZarnString* DialogExModel::*button, const char* text) {
    zarn_check(dialog_ex);
    Model model(dialog_ex->view, true);
    zarn_string_set_str((*model).*button, text ? text : "");
}

} // namespace

DialogEx* dialog_ex_alloc(void) {
    DialogEx* dialog_ex = new DialogEx{};
    dialog_ex->view = view_alloc();
    view_set_context(dialog_ex->view, dialog_ex);
    module_model_create<DialogExModel>(dialog_ex->view);
    view_set_draw_callback(dialog_ex->view, dialog_ex_draw_callback);
    view_set_input_callback(dialog_ex->view, dialog_ex_input_callback);
    return dialog_ex;
}

void dialog_ex_free(DialogEx* dialog_ex) {
    zarn_check(dialog_ex);
    // The strings are freed with the model, which is reached through the view and therefore goes
    // first.
    module_model_destroy<DialogExModel>(dialog_ex->view);
    view_free(dialog_ex->view);
    delete dialog_ex;
}

View* dialog_ex_get_view(DialogEx* dialog_ex) {
    zarn_check(dialog_ex);
    return dialog_ex->view;
}

void dialog_ex_set_result_callback(DialogEx* dialog_ex, DialogExResultCallback callback) {
    zarn_check(dialog_ex);
    dialog_ex->callback = callback;
}

void dialog_ex_set_context(DialogEx* dialog_ex, void* context) {
    zarn_check(dialog_ex);
    dialog_ex->context = context;
}

void dialog_ex_set_header(DialogEx* dialog_ex, const char* text, uint8_t x, uint8_t y, Align horizontal, Align vertical) {
    zarn_check(dialog_ex);
    Model model(dialog_ex->view, true);
    model->header.set(text, x, y, horizontal, vertical);
}

void dialog_ex_set_text(DialogEx* dialog_ex, const char* text, uint8_t x, uint8_t y, Align horizontal, Align vertical) {
    zarn_check(dialog_ex);
    Model model(dialog_ex->view, true);
    model->text.set(text, x, y, horizontal, vertical);
}

void dialog_ex_set_icon(DialogEx* dialog_ex, uint8_t x, uint8_t y, const Icon* icon) {
    zarn_check(dialog_ex);
    Model model(dialog_ex->view, true);
    model->icon = {x, y, icon};
}

void dialog_ex_set_left_button_text(DialogEx* dialog_ex, const char* text) {
    set_button(dialog_ex, &DialogExModel::left_text, text);
}

void dialog_ex_set_center_button_text(DialogEx* dialog_ex, const char* text) {
    set_button(dialog_ex, &DialogExModel::center_text, text);
}

void dialog_ex_set_right_button_text(DialogEx* dialog_ex, const char* text) {
    set_button(dialog_ex, &DialogExModel::right_text, text);
}

// Clears only what is drawn. The callback, its context and the extended events switch survive, so
// a dialog can be filled again without being wired up again.
void dialog_ex_reset(DialogEx* dialog_ex) {
    zarn_check(dialog_ex);
    Model model(dialog_ex->view, true);
    model->header.set(nullptr, 0, 0, AlignLeft, AlignBottom);
    model->text.set(nullptr, 0, 0, AlignLeft, AlignBottom);
    model->icon = {};
    zarn_string_reset(model->left_text);
    zarn_string_reset(model->center_text);
    zarn_string_reset(model->right_text);
}

// Press and Release come in addition to the normal result, so one short press of a button can call
// the callback three times.
void dialog_ex_enable_extended_events(DialogEx* dialog_ex) {
    zarn_check(dialog_ex);
    dialog_ex->enable_extended_events = true;
}

void dialog_ex_disable_extended_events(DialogEx* dialog_ex) {
    zarn_check(dialog_ex);
    dialog_ex->enable_extended_events = false;
}
