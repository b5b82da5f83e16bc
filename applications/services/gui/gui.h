// GUI service: owns the display, composes its five layers of view ports into frames and routes every
// key event to exactly one view port. Published as the record "gui".
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "applications/services/gui/canvas.h"
#include "applications/services/gui/view_port.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

// Bottom to top.
typedef enum {
    // The whole screen, under the status bar.
    GuiLayerDesktop = 0,
    // Below the status bar.
    GuiLayerWindow = 1,
    GuiLayerStatusBarLeft = 2,
    GuiLayerStatusBarRight = 3,
    // The whole screen, no status bar; first to receive keys.
    GuiLayerFullscreen = 4,
    GuiLayerMAX = 5,
} GuiLayer;

// Called after every frame sent to the display: the frame buffer (8 pages of 128 column bytes), its
// size, the canvas orientation at commit time.
typedef void (*GuiCanvasCommitCallback)(
    uint8_t* data, size_t size, CanvasOrientation orientation, void* context);

typedef struct Gui Gui;

// Puts the view port on top of `layer`. Only Fullscreen takes vertical view ports.
void gui_add_view_port(Gui* gui, ViewPort* view_port, GuiLayer layer);

// Takes the view port out of every layer; it loses a key interaction it was receiving.
void gui_remove_view_port(Gui* gui, ViewPort* view_port);

void gui_view_port_send_to_front(Gui* gui, ViewPort* view_port);
void gui_view_port_send_to_back(Gui* gui, ViewPort* view_port);

// Enabled view ports in `layer`.
size_t gui_active_view_port_count(Gui* gui, GuiLayer layer);

// While set, only the desktop is drawn and receives keys.
void gui_set_lockdown(Gui* gui, bool lockdown);

// Applies the user's signed contrast offset on top of the panel's base contrast, between frames.
void gui_set_lcd_contrast(Gui* gui, int8_t offset);

// Blanks the screen and hands the canvas to the caller, who draws and commits it; the GUI draws
// nothing until gui_direct_draw_release.
Canvas* gui_direct_draw_acquire(Gui* gui);
void gui_direct_draw_release(Gui* gui);

// The pair must not be registered yet; the new listener gets a frame at once.
void gui_add_framebuffer_callback(Gui* gui, GuiCanvasCommitCallback callback, void* context);
// The pair must be registered.
void gui_remove_framebuffer_callback(Gui* gui, GuiCanvasCommitCallback callback, void* context);

size_t gui_get_framebuffer_size(const Gui* gui);

// The service thread ("GuiSrv"): creates "gui" and never returns.
int32_t gui_srv(void* p);

#ifdef __cplusplus
}
#endif
