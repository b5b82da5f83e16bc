// Applications browser: a file picker over the applications folder that starts what the user picks;
// its own thread, which tells the loader when it has closed.
#pragma once

#include "loader_i.h"

// From the loader thread: opens the browser unless it is open.
void loader_applications_show(Loader* loader);

// From the loader thread, after the browser posted ApplicationsClosed: joins and frees it.
void loader_applications_closed(Loader* loader);
