// Dialogs service thread: takes one request at a time from its queue, shows it and releases the caller.
#include "dialogs_i.h"

#include "zarn/core/check.h"
#include "zarn/core/record.h"

namespace {

// Serves dialog requests one after another from a queue. The command picks the handler, its answer
// is written through the request's return_data, and the request's event flag then wakes the
// caller.
constexpr uint32_t kQueueLength = 8;

void process(const DialogsAppMessage& message) {
    switch(message.command) {
    case DialogsAppCommandFileBrowser:
        message.return_data->bool_value = dialogs_app_process_module_file_browser(&message.data->file_browser);
        break;
    case DialogsAppCommandDialog:
        message.return_data->dialog_value = dialogs_app_process_module_message(&message.data->dialog);
        break;
    }
    // Set last, so the answer is in place before the caller goes on.
    zarn_event_flag_set(message.lock, 1);
}

} // namespace

int32_t dialogs_srv(void* p) {
    DialogsApp* app = new DialogsApp{zarn_message_queue_alloc(kQueueLength, sizeof(DialogsAppMessage))};
    // The record is published once the queue exists, as others may post requests from then on.
    zarn_record_create(RECORD_DIALOGS, app);
    DialogsAppMessage message;
    while(true) {
        zarn_check(zarn_message_queue_get(app->message_queue, &message, ZarnWaitForever) == ZarnStatusOk);
        process(message);
    }
    return 0;
}
