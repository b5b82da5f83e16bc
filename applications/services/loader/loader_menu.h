// Main menu: the external shortcuts, the main-menu applications, "Settings" and "Apps"; its own
// thread, which tells the loader when it has closed.
#pragma once

#include "loader_i.h"

// What choosing a main-menu item does.
struct LoaderMenuChoice {
    enum class Kind {
        Start,
        OpenSettings,
        Ignore,
    } kind;
    // For Start: the name given to the loader.
    const char* name;
};

// Items are numbered in menu order: the shortcuts, the main-menu applications, "Settings", "Apps".
LoaderMenuChoice loader_menu_choice(const LoaderTables* tables, uint32_t index);

// From the loader thread: opens the menu unless it is open.
void loader_menu_show(Loader* loader);

// From the loader thread, after the menu posted MenuClosed: joins and frees it.
void loader_menu_closed(Loader* loader);
