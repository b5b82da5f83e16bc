// Date and time input: year, month, day, hour, minute and second in two rows of blocks, each field
// chosen and then stepped up or down.
#pragma once

#include <stdbool.h>

#include "applications/services/gui/view.h"
#include "lib/datetime/datetime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DateTimeInput DateTimeInput;

// A field was changed.
typedef void (*DateTimeChangedCallback)(void* context);
// Back outside editing: the user is done.
typedef void (*DateTimeDoneCallback)(void* context, DateTime* datetime);

DateTimeInput* date_time_input_alloc(void);
void date_time_input_free(DateTimeInput* date_time_input);
View* date_time_input_get_view(DateTimeInput* date_time_input);

// Edits `datetime` in place.
void date_time_input_set_result_callback(DateTimeInput* date_time_input, DateTimeChangedCallback changed_callback,
    DateTimeDoneCallback done_callback, void* callback_context, DateTime* datetime);
// All fields are editable until this says otherwise; the selection moves to the first editable one.
void date_time_input_set_editable_fields(
    DateTimeInput* date_time_input, bool year, bool month, bool day, bool hour, bool minute, bool second);

#ifdef __cplusplus
}
#endif
