// View stack: one view that shows up to three views over each other, the top one first to get keys.
#pragma once

#include "applications/services/gui/view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ViewStack ViewStack;

ViewStack* view_stack_alloc(void);
void view_stack_free(ViewStack* view_stack);

// The view to add to a dispatcher or a holder.
View* view_stack_get_view(ViewStack* view_stack);

// On top of the views already there (three at most); enters it.
void view_stack_add_view(ViewStack* view_stack, View* view);
// The view must be in the stack; exits it.
void view_stack_remove_view(ViewStack* view_stack, View* view);

#ifdef __cplusplus
}
#endif
