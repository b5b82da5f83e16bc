// Menu: the main-menu list showing the previous, selected and next items with animated icons.
#pragma once

#include <stdint.h>

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Menu Menu;

typedef void (*MenuItemCallback)(void* context, uint32_t index);

Menu* menu_alloc(void);
void menu_free(Menu* menu);
View* menu_get_view(Menu* menu);

// `label` is not copied and must outlive the item; an animation of `icon` is made for the item.
void menu_add_item(Menu* menu, const char* label, const Icon* icon, uint32_t index, MenuItemCallback callback,
    void* context);

// No items, first position.
void menu_reset(Menu* menu);

// Selects the first item with that id (the first item when there is none).
void menu_set_selected_item(Menu* menu, uint32_t index);

#ifdef __cplusplus
}
#endif
