// View holder: one view in a full-screen view port, its keys handled on the GUI thread; for
// services without an event loop of their own.
#pragma once

#include "applications/services/gui/gui.h"
#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ViewHolder ViewHolder;

typedef void (*FreeCallback)(void* context);
typedef void (*BackCallback)(void* context);

ViewHolder* view_holder_alloc(void);
// No view may be set; calls the free callback last.
void view_holder_free(ViewHolder* view_holder);

// Waits until no key is held before leaving the current view, so not from the GUI thread. NULL
// hides the view port.
void view_holder_set_view(ViewHolder* view_holder, View* view);

void view_holder_set_free_callback(ViewHolder* view_holder, FreeCallback free_callback, void* free_context);
void* view_holder_get_free_context(ViewHolder* view_holder);
// Called on a Short Back that the view did not consume.
void view_holder_set_back_callback(ViewHolder* view_holder, BackCallback back_callback, void* back_context);

void view_holder_attach_to_gui(ViewHolder* view_holder, Gui* gui);
void view_holder_send_to_front(ViewHolder* view_holder);
void view_holder_send_to_back(ViewHolder* view_holder);

#ifdef __cplusplus
}
#endif
