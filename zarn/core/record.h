// Record registry: services publish their object under a name; clients open it, waiting if needed.
#pragma once

#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Creates the registry; called once by zarn_init.
void zarn_record_init(void);

// True if the name has an entry, also one made by an opener still waiting for it.
bool zarn_record_exists(const char* name);

// Publishes `data` under `name`, waking every waiting opener. A name is created once per life.
void zarn_record_create(const char* name, void* data);

// Returns the object of `name`, waiting without limit until it is created.
void* zarn_record_open(const char* name);

void zarn_record_close(const char* name);

// Removes the entry; false (nothing changed) while it has holders. The object itself is untouched.
ZARN_WARN_UNUSED bool zarn_record_destroy(const char* name);

#ifdef __cplusplus
}
#endif
