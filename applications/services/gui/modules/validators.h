// Validators for the text input: a file name that is not taken yet in a folder.
#pragma once

#include <stdbool.h>

#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ValidatorIsFile ValidatorIsFile;

// Names are checked as "<app_path_folder>/<name><app_extension>". `app_extension` is kept, not copied;
// `current_name` (may be NULL) is the name the file has now, which is always accepted.
ValidatorIsFile* validator_is_file_alloc_init(const char* app_path_folder, const char* app_extension, const char* current_name);
void validator_is_file_free(ValidatorIsFile* instance);

// A TextInputValidatorCallback with a ValidatorIsFile as its context.
bool validator_is_file_callback(const char* text, ZarnString* error, void* context);

#ifdef __cplusplus
}
#endif
