// Settings application "About": eleven screens, each a dialog message shown over an empty screen;
// Left and Right page, Back leaves.
#include "about.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "applications/services/dialogs/dialogs.h"
#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/empty_screen.h"
#include "applications/services/gui/view_holder.h"
#include "assets/assets_icons.h"
#include "lib/toolbox/version.h"
#include "targets/zarn_hal/zarn_hal_info.h"
#include "targets/zarn_hal/zarn_hal_version.h"
#include "zarn/core/record.h"

namespace {

// Pages through a fixed table of screen functions that share one dialog message.
// about_settings_app sets the Prev. and Next buttons for the current index, then calls the screen,
// which fills the message and waits for the dialog's result. After that it clears the message and
// moves the index or ends the loop. Texts come from constants, from the device's version calls or
// from buffers local to the screen function, so a screen must not return before its dialog has
// closed.
constexpr const char* kComplianceText = "For all compliance\ncertificates, please visit:\nkorvex.example/compliance";
constexpr const char* kMakerText = "Korvex Devices\nUnit 7, Example Park\n1000 Sampletown";
// This board provisions no radio region and brings up no radio stack.
constexpr const char* kRadioRegionName = "--";
constexpr const char* kRadioStack = "<none>";

// Shows the message with its texts, which must live until the dialog returns.
using Screen = DialogMessageButton (*)(DialogsApp* dialogs, DialogMessage* message);

DialogMessageButton product_screen(DialogsApp* dialogs, DialogMessage* message) {
    char header[64];
    // Both strings are cut at 63 characters plus the terminator. The fixed words here take 17, so
    // the two model strings share 46; in the text below they take 13, which leaves 50 for the two
    // IDs.
    snprintf(header, sizeof(header), "Product: %s\nModel: %s", zarn_hal_version_get_model_name(),
        zarn_hal_version_get_model_code());
    char text[64];
    snprintf(text, sizeof(text), "FCC ID: %s\nIC: %s", zarn_hal_version_get_fcc_id(), zarn_hal_version_get_ic_id());
    dialog_message_set_header(message, header, 0, 0, AlignLeft, AlignTop);
    // Starts at y 26 to leave room for the two header lines above.
    dialog_message_set_text(message, text, 0, 26, AlignLeft, AlignTop);
    return dialog_message_show(dialogs, message);
}

DialogMessageButton compliance_screen(DialogsApp* dialogs, DialogMessage* message) {
    dialog_message_set_text(message, kComplianceText, 0, 0, AlignLeft, AlignTop);
    return dialog_message_show(dialogs, message);
}

DialogMessageButton maker_screen(DialogsApp* dialogs, DialogMessage* message) {
    dialog_message_set_text(message, kMakerText, 0, 0, AlignLeft, AlignTop);
    return dialog_message_show(dialogs, message);
}

DialogMessageButton certification1_screen(DialogsApp* dialogs, DialogMessage* message) {
    dialog_message_set_icon(message, &I_Certification1_103x56, 13, 0);
    return dialog_message_show(dialogs, message);
}

DialogMessageButton certification2_screen(DialogsApp* dialogs, DialogMessage* message) {
    dialog_message_set_icon(message, &I_Certification2_46x33, 15, 10);
    // Going by the size in its name, the icon ends at x 61 and has its middle at y 26.5, so this
    // text sits just right of it and level with its middle.
    dialog_message_set_text(message, zarn_hal_version_get_mic_id(), 63, 27, AlignLeft, AlignCenter);
    return dialog_message_show(dialogs, message);
}

DialogMessageButton china0_screen(DialogsApp* dialogs, DialogMessage* message) {
    dialog_message_set_icon(message, &I_CertificationChina0_121x41, 3, 3);
    return dialog_message_show(dialogs, message);
}

DialogMessageButton china1_screen(DialogsApp* dialogs, DialogMessage* message) {
    dialog_message_set_icon(message, &I_CertificationChina1_124x47, 3, 3);
    // Going by the size in its name, the picture covers x 3 to 127 and y 3 to 50, so the ID is
    // drawn inside it. A replacement picture has to keep that spot free.
    dialog_message_set_text(message, zarn_hal_version_get_srrc_id(), 55, 11, AlignLeft, AlignBottom);
    return dialog_message_show(dialogs, message);
}

DialogMessageButton taiwan_screen(DialogsApp* dialogs, DialogMessage* message) {
    dialog_message_set_icon(message, &I_CertificationTaiwan_33x32, 3, 10);
    dialog_message_set_text(message, zarn_hal_version_get_ncc_id(), 39, 30, AlignLeft, AlignBottom);
    return dialog_message_show(dialogs, message);
}

DialogMessageButton mexico_screen(DialogsApp* dialogs, DialogMessage* message) {
    dialog_message_set_icon(message, &I_CertificationMexico_98x41, 17, 4);
    return dialog_message_show(dialogs, message);
}

// Builds the text in two parts: a fixed buffer for the version line, then a string that grows with
// the unique ID, whose length comes from a call. The string is local and is not changed after
// c_str() is taken, so the pointer holds until the dialog returns.
DialogMessageButton hardware_screen(DialogsApp* dialogs, DialogMessage* message) {
    const char* name = zarn_hal_version_get_name_ptr();
    char line[96];
    // With version 12, target 7, body 9, connect 6, region "R0" and a null name this gives
    // "12.F7B9C6 R0:-- Unknown".
    snprintf(line, sizeof(line), "%d.F%dB%dC%d %s:%s %s\n", int(zarn_hal_version_get_hw_version()),
        int(zarn_hal_version_get_hw_target()), int(zarn_hal_version_get_hw_body()),
        int(zarn_hal_version_get_hw_connect()), zarn_hal_version_get_hw_region_name(), kRadioRegionName,
        name ? name : "Unknown");
    std::string text = line;
    text += "Serial Number:\n";
    const uint8_t* uid = zarn_hal_version_uid();
    for(size_t i = 0; i < zarn_hal_version_uid_size(); i++) {
        // Room for two hex digits and the terminator; the zero padding keeps the digits aligned,
        // so 0x0A is added as "0A" and not "A".
        char byte[3];
        snprintf(byte, sizeof(byte), "%02X", unsigned(uid[i]));
        text += byte;
    }
    dialog_message_set_header(message, "HW Version Info:", 0, 0, AlignLeft, AlignTop);
    dialog_message_set_text(message, text.c_str(), 0, 13, AlignLeft, AlignTop);
    return dialog_message_show(dialogs, message);
}

DialogMessageButton firmware_screen(DialogsApp* dialogs, DialogMessage* message) {
    const Version* version = zarn_hal_version_get_firmware_version();
    // This default stays in place when there is no version record, so the screen still has a text
    // to show.
    char text[160] = "No info\n";
    if(version) {
        uint16_t api_major = 0;
        uint16_t api_minor = 0;
        zarn_hal_info_get_api_version(&api_major, &api_minor);
        snprintf(text, sizeof(text), "%s [%s]\n%s%s [%d.%d] %s\n[%d] %s", version_get_version(version),
            version_get_builddate(version), version_get_dirty_flag(version) ? "[!] " : "",
            version_get_githash(version), int(api_major), int(api_minor), kRadioStack,
            int(version_get_target(version)), version_get_gitbranch(version));
    }
    dialog_message_set_header(message, "FW Version Info:", 0, 0, AlignLeft, AlignTop);
    dialog_message_set_text(message, text, 0, 13, AlignLeft, AlignTop);
    return dialog_message_show(dialogs, message);
}

// The order here is the paging order. A new screen needs only an entry, since the count and the
// button labels follow from the table.
constexpr Screen kScreens[] = {
    product_screen,
    compliance_screen,
    maker_screen,
    certification1_screen,
    certification2_screen,
    china0_screen,
    china1_screen,
    taiwan_screen,
    mexico_screen,
    hardware_screen,
    firmware_screen,
};
constexpr size_t kScreenCount = std::size(kScreens);

// Screens set only the parts they use, so without this a picture-only screen would still show the
// previous screen's text. It also drops the pointers to buffers that ended with the screen
// function.
void clear_message(DialogMessage* message) {
    dialog_message_set_icon(message, nullptr, 0, 0);
    dialog_message_set_header(message, nullptr, 0, 0, AlignLeft, AlignTop);
    dialog_message_set_text(message, nullptr, 0, 0, AlignLeft, AlignTop);
}

} // namespace

int32_t about_settings_app(void* p) {
    DialogsApp* dialogs = static_cast<DialogsApp*>(zarn_record_open(RECORD_DIALOGS));
    Gui* gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    EmptyScreen* empty_screen = empty_screen_alloc();
    ViewHolder* view_holder = view_holder_alloc();
    view_holder_attach_to_gui(view_holder, gui);
    view_holder_set_view(view_holder, empty_screen_get_view(empty_screen));
    DialogMessage* message = dialog_message_alloc();

    size_t screen = 0;
    for(bool open = true; open;) {
        // A null label leaves a button out: index 0 has no "Prev." and the last index, 10 of 11
        // screens, has no "Next".
        dialog_message_set_buttons(
            message, screen > 0 ? "Prev." : nullptr, nullptr, screen + 1 < kScreenCount ? "Next" : nullptr);
        const DialogMessageButton button = kScreens[screen](dialogs, message);
        clear_message(message);
        switch(button) {
        case DialogMessageButtonLeft:
            // The index is unsigned, so 0 has to be caught before the decrement; it would
            // otherwise wrap and read far outside the table.
            if(screen == 0) {
                open = false;
            } else {
                screen--;
            }
            break;
        case DialogMessageButtonRight:
            if(screen + 1 < kScreenCount) screen++;
            break;
        case DialogMessageButtonBack: open = false; break;
        // Any other result leaves the index alone, and the same screen is shown again.
        default: break;
        }
    }

    dialog_message_free(message);
    // The view is detached before the holder and the empty screen that owns it are freed, and the
    // GUI record is closed only after its last user is gone.
    view_holder_set_view(view_holder, nullptr);
    view_holder_free(view_holder);
    empty_screen_free(empty_screen);
    zarn_record_close(RECORD_GUI);
    zarn_record_close(RECORD_DIALOGS);
    return 0;
}
