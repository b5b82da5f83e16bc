/* The firmware interface a package compiles against: the core runtime, the GUI and its modules,
 * input, storage, notifications, dialogs, the loader and plug-ins. Every name declared here is
 * resolved by the firmware's export table when the package loads. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zarn/core/check.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/mutex.h"
#include "zarn/core/pubsub.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"
#include "zarn/core/timer.h"
#include "zarn/core/zarn_string.h"

#include "applications/services/gui/canvas.h"
#include "applications/services/gui/elements.h"
#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/dialog_ex.h"
#include "applications/services/gui/modules/popup.h"
#include "applications/services/gui/modules/submenu.h"
#include "applications/services/gui/modules/text_box.h"
#include "applications/services/gui/modules/widget.h"
#include "applications/services/gui/scene_manager.h"
#include "applications/services/gui/view.h"
#include "applications/services/gui/view_dispatcher.h"
#include "applications/services/gui/view_port.h"
#include "applications/services/input/input.h"
#include "applications/services/loader/loader.h"
#include "applications/services/notification/notification.h"
#include "applications/services/notification/notification_messages.h"
#include "applications/services/storage/storage.h"
#include "lib/korvex_application/composite_resolver.h"
#include "lib/korvex_application/plugin_descriptor.h"
#include "lib/korvex_application/plugin_manager.h"
#include "lib/toolbox/cli/cli_command.h"
