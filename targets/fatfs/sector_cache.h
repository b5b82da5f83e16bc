// A small cache of recently read card sectors in front of the card driver.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SECTOR_CACHE_SIZE 8
#define SECTOR_SIZE 512

// Allocates the cache from the memory pool once and empties it.
void sector_cache_init(void);
// The cached copy of a sector, or NULL (sector 0 is never cached).
uint8_t* sector_cache_get(uint32_t n_sector);
void sector_cache_put(uint32_t n_sector, const uint8_t* data);
// Empties every slot whose sector lies in start..end, both ends included.
void sector_cache_invalidate_range(uint32_t start_sector, uint32_t end_sector);

#ifdef __cplusplus
}
#endif
