// File names for new files: two random words, or the prefix and the date and time.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The detailed form while the persistent "detailed file names" flag is set, else the random one.
void name_generator_make_auto(char* name, size_t max_name_size, const char* prefix);
// "Adjective_noun" with the first letter upper-cased.
void name_generator_make_random(char* name, size_t max_name_size);
// "<prefix>-YYYY_MM_DD-HH_MM" from the real-time clock.
void name_generator_make_detailed(char* name, size_t max_name_size, const char* prefix);

#ifdef __cplusplus
}
#endif
