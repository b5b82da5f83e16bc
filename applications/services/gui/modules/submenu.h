// Submenu: a scrolling list of text items with an optional header; OK reports the selected item.
#pragma once

#include <stdint.h>

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Submenu Submenu;

typedef void (*SubmenuItemCallback)(void* context, uint32_t index);
// Called for every input type of OK on an extended item.
typedef void (*SubmenuItemCallbackEx)(void* context, InputType input_type, uint32_t index);

Submenu* submenu_alloc(void);
void submenu_free(Submenu* submenu);
View* submenu_get_view(Submenu* submenu);

// `label` is copied; `index` is the caller's id reported to the callback.
void submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback,
    void* callback_context);
void submenu_add_item_ex(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallbackEx callback,
    void* callback_context);

// The first item with that id; nothing when there is none.
void submenu_change_item_label(Submenu* submenu, uint32_t index, const char* label);
void submenu_remove_item(Submenu* submenu, uint32_t index);

// No items, no header, first position.
void submenu_reset(Submenu* submenu);

// Id of the selected item, 0 when the list is empty.
uint32_t submenu_get_selected_item(Submenu* submenu);

// Selects the first item with that id (the first item when there is none).
void submenu_set_selected_item(Submenu* submenu, uint32_t index);

// NULL removes the header.
void submenu_set_header(Submenu* submenu, const char* header);

#ifdef __cplusplus
}
#endif
