// The one-shot warnings at start: crash report, hardware mismatch and damaged key storage. Back on
// each returns to the screen below it.
#include <cstdio>

#include "applications/services/desktop/desktop_i.h"
#include "desktop_scene.h"
#include "lib/toolbox/version.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "targets/zarn_hal/zarn_hal_version.h"

namespace {

constexpr size_t kHwMismatchTextSize = 256;

void send(void* context, DesktopEvent event) {
    auto* desktop = static_cast<Desktop*>(context);
    view_dispatcher_send_custom_event(desktop->view_dispatcher, event);
}

void desktop_scene_hw_mismatch_callback(void* context) {
    send(context, DesktopHwMismatchExit);
}

void desktop_scene_secure_enclave_callback(void* context) {
    send(context, DesktopEnclaveExit);
}

void show_popup(Desktop* desktop, PopupCallback callback) {
    popup_set_context(desktop->popup, desktop);
    popup_set_callback(desktop->popup, callback);
    view_dispatcher_switch_to_view(desktop->view_dispatcher, DesktopViewIdPopup);
}

bool leave_on(Desktop* desktop, SceneManagerEvent event, uint32_t exit_event) {
    if(event.type != SceneManagerEventTypeCustom || event.event != exit_event) return false;
    scene_manager_previous_scene(desktop->scene_manager);
    return true;
}

} // namespace

// The crash record holds an address in the crashed image, which is no use once the firmware runs
// again (nor can the register hold an address of this build), so only the notice itself is shown.
void desktop_scene_fault_on_enter(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    popup_set_header(desktop->popup, "Korvex crashed\n and was rebooted", 64, 27, AlignCenter, AlignCenter);
    // No callback: Back goes to the scene manager, which returns to the screen below.
    show_popup(desktop, nullptr);
}

bool desktop_scene_fault_on_event(void* context, SceneManagerEvent event) {
    (void)context;
    (void)event;
    return false;
}

void desktop_scene_fault_on_exit(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    popup_reset(desktop->popup);
    zarn_hal_rtc_set_fault_data(0);
}

void desktop_scene_hw_mismatch_on_enter(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    desktop->hw_mismatch_text = new char[kHwMismatchTextSize];
    std::snprintf(desktop->hw_mismatch_text, kHwMismatchTextSize, "HW target: %d\nFW target: %d",
        int(zarn_hal_version_get_hw_target()), int(version_get_target(version_get())));
    popup_set_header(desktop->popup, "!!!! HW Mismatch !!!!", 64, 25, AlignCenter, AlignBottom);
    popup_set_text(desktop->popup, desktop->hw_mismatch_text, 64, 46, AlignCenter, AlignCenter);
    show_popup(desktop, desktop_scene_hw_mismatch_callback);
}

bool desktop_scene_hw_mismatch_on_event(void* context, SceneManagerEvent event) {
    return leave_on(static_cast<Desktop*>(context), event, DesktopHwMismatchExit);
}

void desktop_scene_hw_mismatch_on_exit(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    popup_reset(desktop->popup);
    delete[] desktop->hw_mismatch_text;
    desktop->hw_mismatch_text = nullptr;
}

void desktop_scene_secure_enclave_on_enter(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    popup_set_header(desktop->popup, "No Factory Keys Found", 64, 25, AlignCenter, AlignBottom);
    popup_set_text(desktop->popup, "Secure Enclave is damaged.\nSome apps will not work.", 64, 46, AlignCenter,
        AlignCenter);
    show_popup(desktop, desktop_scene_secure_enclave_callback);
}

bool desktop_scene_secure_enclave_on_event(void* context, SceneManagerEvent event) {
    return leave_on(static_cast<Desktop*>(context), event, DesktopEnclaveExit);
}

void desktop_scene_secure_enclave_on_exit(void* context) {
    popup_reset(static_cast<Desktop*>(context)->popup);
}
