// Button menu: a vertical page of six buttons with a header; OK reports the selected button.
#pragma once

#include <stdint.h>

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ButtonMenu ButtonMenu;

typedef enum {
    // A framed button; reports Press and Release of OK.
    ButtonMenuItemTypeCommon = 0,
    // A plain text button; reports Short OK.
    ButtonMenuItemTypeControl = 1,
} ButtonMenuItemType;

typedef void (*ButtonMenuItemCallback)(void* context, int32_t index, InputType type);

ButtonMenu* button_menu_alloc(void);
void button_menu_free(ButtonMenu* button_menu);
View* button_menu_get_view(ButtonMenu* button_menu);

// `label` is not copied and must outlive the item.
void button_menu_add_item(ButtonMenu* button_menu, const char* label, int32_t index, ButtonMenuItemCallback callback,
    ButtonMenuItemType type, void* callback_context);

// `header` is not copied; NULL removes it.
void button_menu_set_header(ButtonMenu* button_menu, const char* header);

// Selects the first item with that id (the first item when there is none).
void button_menu_set_selected_item(ButtonMenu* button_menu, uint32_t index);

// No items, no header, first position.
void button_menu_reset(ButtonMenu* button_menu);

#ifdef __cplusplus
}
#endif
