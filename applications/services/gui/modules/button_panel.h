// Button panel: a grid of icon buttons with extra icons and labels on the upright frame.
#pragma once

#include <stdint.h>

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ButtonPanel ButtonPanel;

typedef void (*ButtonItemCallback)(void* context, uint32_t index, InputType type);

ButtonPanel* button_panel_alloc(void);
void button_panel_free(ButtonPanel* button_panel);
View* button_panel_get_view(ButtonPanel* button_panel);

// Sizes the grid to `reserve_x` columns and `reserve_y` rows of empty cells, dropping any buttons.
void button_panel_reserve(ButtonPanel* button_panel, size_t reserve_x, size_t reserve_y);

// Puts a button in cell (matrix_place_x, matrix_place_y), which must lie in the reserved grid; its
// icons are drawn at (x, y).
void button_panel_add_item(ButtonPanel* button_panel, uint32_t index, uint16_t matrix_place_x,
    uint16_t matrix_place_y, uint16_t x, uint16_t y, const Icon* icon_name, const Icon* icon_name_selected,
    ButtonItemCallback callback, void* callback_context);

// `label` is not copied and must outlive the panel's use.
void button_panel_add_label(ButtonPanel* button_panel, uint16_t x, uint16_t y, Font font, const char* label);

void button_panel_add_icon(ButtonPanel* button_panel, uint16_t x, uint16_t y, const Icon* icon_name);

// No buttons, icons or labels, an empty grid.
void button_panel_reset(ButtonPanel* button_panel);

#ifdef __cplusplus
}
#endif
