// What the Bluetooth service shows: its status-bar icon and the pairing-code screens.
#include "bt_i.h"

#include <cstdio>

#include "applications/services/gui/elements.h"
#include "applications/services/notification/notification_messages.h"
#include "assets/assets_icons.h"

namespace {

constexpr uint8_t kBeaconWidth = 7;
constexpr uint8_t kBeaconGap = 2;
constexpr uint8_t kAdvertisingWidth = 5;
constexpr uint8_t kConnectedWidth = 16;

void statusbar_draw(Canvas* canvas, void* context) {
    Bt* bt = static_cast<Bt*>(context);
    uint8_t x = 0;
    if(bt->beacon_active) {
        canvas_draw_icon(canvas, x, 0, &I_Bluetooth_Beacon_7x8);
        x += kBeaconWidth + kBeaconGap;
    }
    if(bt->status == BtStatusAdvertising) canvas_draw_icon(canvas, x, 0, &I_Bluetooth_Idle_5x8);
    if(bt->status == BtStatusConnected) canvas_draw_icon(canvas, x, 0, &I_Bluetooth_Connected_16x8);
}

void pin_code_draw(Canvas* canvas, void* context) {
    Bt* bt = static_cast<Bt*>(context);
    char text[24];
    snprintf(text, sizeof(text), "Pairing code\n%06lu", static_cast<unsigned long>(bt->pin_code));
    canvas_draw_icon(canvas, 100, 28, &I_BLE_Pairing_26x34);
    canvas_set_font(canvas, FontPrimary);
    elements_multiline_text_aligned(canvas, 64, 4, AlignCenter, AlignTop, text);
    canvas_set_font(canvas, FontSecondary);
    elements_button_left(canvas, "Quit");
}

void pin_code_input(InputEvent* event, void* context) {
    Bt* bt = static_cast<Bt*>(context);
    if(event->type == InputTypeShort && (event->key == InputKeyLeft || event->key == InputKeyBack)) {
        view_port_enabled_set(bt->pin_code_view_port, false);
    }
}

} // namespace

void bt_views_alloc(Bt* bt) {
    bt->statusbar_view_port = view_port_alloc();
    view_port_set_width(bt->statusbar_view_port, kAdvertisingWidth);
    view_port_draw_callback_set(bt->statusbar_view_port, statusbar_draw, bt);
    view_port_enabled_set(bt->statusbar_view_port, false);
    gui_add_view_port(bt->gui, bt->statusbar_view_port, GuiLayerStatusBarLeft);
}

void bt_statusbar_update(Bt* bt) {
    uint8_t width = bt->beacon_active ? kBeaconWidth + kBeaconGap : 0;
    if(bt->status == BtStatusAdvertising) width += kAdvertisingWidth;
    if(bt->status == BtStatusConnected) width += kConnectedWidth;
    if(width) view_port_set_width(bt->statusbar_view_port, width);
    view_port_enabled_set(bt->statusbar_view_port, width != 0);
    view_port_update(bt->statusbar_view_port);
}

void bt_pin_code_show(Bt* bt, uint32_t pin_code) {
    bt->pin_code = pin_code;
    if(!bt->pin_code_view_port) {
        bt->pin_code_view_port = view_port_alloc();
        view_port_draw_callback_set(bt->pin_code_view_port, pin_code_draw, bt);
        view_port_input_callback_set(bt->pin_code_view_port, pin_code_input, bt);
        view_port_enabled_set(bt->pin_code_view_port, false);
        gui_add_view_port(bt->gui, bt->pin_code_view_port, GuiLayerFullscreen);
    }
    notification_message(bt->notification, &sequence_display_backlight_on);
    gui_view_port_send_to_front(bt->gui, bt->pin_code_view_port);
    view_port_enabled_set(bt->pin_code_view_port, true);
}

void bt_pin_code_hide(Bt* bt) {
    bt->pin_code = 0;
    if(bt->pin_code_view_port && view_port_is_enabled(bt->pin_code_view_port)) {
        view_port_enabled_set(bt->pin_code_view_port, false);
    }
}

bool bt_pin_code_verify(Bt* bt, uint32_t pin_code) {
    notification_message(bt->notification, &sequence_display_backlight_on);
    char text[24];
    snprintf(text, sizeof(text), "Verify code\n%06lu", static_cast<unsigned long>(pin_code));
    if(!bt->dialog_message) bt->dialog_message = dialog_message_alloc();
    dialog_message_set_header(bt->dialog_message, text, 64, 4, AlignCenter, AlignTop);
    dialog_message_set_icon(bt->dialog_message, &I_BLE_Pairing_26x34, 100, 28);
    dialog_message_set_buttons(bt->dialog_message, "Cancel", nullptr, "OK");
    return dialog_message_show(bt->dialogs, bt->dialog_message) == DialogMessageButtonRight;
}
