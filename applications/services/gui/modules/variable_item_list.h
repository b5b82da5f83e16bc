// Variable item list: a settings list whose items each show a value changed with Left and Right.
#pragma once

#include <stdint.h>

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VariableItemList VariableItemList;
typedef struct VariableItem VariableItem;

// After the value index changed; usually sets the value text.
typedef void (*VariableItemChangeCallback)(VariableItem* item);
// OK on the item at `index`.
typedef void (*VariableItemListEnterCallback)(void* context, uint32_t index);

VariableItemList* variable_item_list_alloc(void);
void variable_item_list_free(VariableItemList* variable_item_list);
View* variable_item_list_get_view(VariableItemList* variable_item_list);

// `label` is not copied and must outlive the item. The item belongs to the list.
VariableItem* variable_item_list_add(VariableItemList* variable_item_list, const char* label, uint8_t values_count,
    VariableItemChangeCallback change_callback, void* context);

void variable_item_list_set_enter_callback(
    VariableItemList* variable_item_list, VariableItemListEnterCallback callback, void* context);

// A position past the end selects the first item.
void variable_item_list_set_selected_item(VariableItemList* variable_item_list, uint8_t index);
uint8_t variable_item_list_get_selected_item_index(VariableItemList* variable_item_list);

// Frees every item; first position.
void variable_item_list_reset(VariableItemList* variable_item_list);

void variable_item_set_current_value_index(VariableItem* item, uint8_t current_value_index);
void variable_item_set_values_count(VariableItem* item, uint8_t values_count);
// `current_value_text` is copied.
void variable_item_set_current_value_text(VariableItem* item, const char* current_value_text);
uint8_t variable_item_get_current_value_index(VariableItem* item);
void* variable_item_get_context(VariableItem* item);

#ifdef __cplusplus
}
#endif
