// A text file of hex keys, one key per line (2 x key size digits); '#' lines and lines of any
// other length are skipped.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "zarn/core/zarn_string.h"
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KeysDictModeOpenExisting = 0,
    KeysDictModeOpenAlways = 1,
} KeysDictMode;

typedef struct KeysDict KeysDict;

bool keys_dict_check_presence(const char* path);
// Opens the file (ending it with an LF when it does not) and counts its keys; NULL when it cannot
// be opened.
KeysDict* keys_dict_alloc(const char* path, KeysDictMode mode, size_t key_size);
void keys_dict_free(KeysDict* instance);
size_t keys_dict_get_total_keys(KeysDict* instance);
ZARN_WARN_UNUSED bool keys_dict_rewind(KeysDict* instance);
// The next key from the reading position on.
ZARN_WARN_UNUSED bool keys_dict_get_next_key(KeysDict* instance, uint8_t* key, size_t key_size);
ZARN_WARN_UNUSED bool keys_dict_get_next_key_str(KeysDict* instance, ZarnString* key);
// Looks through the whole file; the reading position is kept.
bool keys_dict_is_key_present(KeysDict* instance, const uint8_t* key, size_t key_size);
bool keys_dict_is_key_present_str(KeysDict* instance, const char* key, size_t key_size);
// Appends the key as a new upper-case line; the reading position is kept.
ZARN_WARN_UNUSED bool keys_dict_add_key(KeysDict* instance, const uint8_t* key, size_t key_size);
ZARN_WARN_UNUSED bool keys_dict_add_key_str(KeysDict* instance, const char* key);
// Removes the line of the key.
ZARN_WARN_UNUSED bool keys_dict_delete_key(KeysDict* instance, const uint8_t* key, size_t key_size);

#ifdef __cplusplus
}
#endif
