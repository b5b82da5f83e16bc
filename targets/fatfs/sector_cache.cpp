// Sector cache: eight slots reused cyclically; 8 x 512 bytes of pool memory.
#include "sector_cache.h"

#include <cstring>

#include "zarn/core/memmgr.h"

namespace {

// Keeps copies of the last eight sectors stored, overwriting slots in turn, and finds them by a
// linear search. Sector number 0 marks an empty slot, which is why sector 0 itself is refused.
// Before sector_cache_init, lookups miss and the other calls do nothing.
struct SectorCache {
    uint32_t itr;
    uint32_t sectors[SECTOR_CACHE_SIZE];
    uint8_t sector_data[SECTOR_CACHE_SIZE][SECTOR_SIZE];
};

SectorCache* cache;

} // namespace

void sector_cache_init(void) {
    if(!cache) cache = static_cast<SectorCache*>(memmgr_alloc_from_pool(sizeof(SectorCache)));
    memset(cache, 0, sizeof(SectorCache));
}

// The pointer leads into the slot itself, so later puts can overwrite what it shows.
uint8_t* sector_cache_get(uint32_t n_sector) {
    if(!cache || n_sector == 0) return nullptr;
    for(int i = 0; i < SECTOR_CACHE_SIZE; i++) {
        if(cache->sectors[i] == n_sector) return cache->sector_data[i];
    }
    return nullptr;
}

void sector_cache_put(uint32_t n_sector, const uint8_t* data) {
    if(!cache || n_sector == 0) return;
    // The counter may wrap, since 2^32 is a multiple of eight.
    const uint32_t slot = cache->itr++ % SECTOR_CACHE_SIZE;
    cache->sectors[slot] = n_sector;
    memcpy(cache->sector_data[slot], data, SECTOR_SIZE);
}

void sector_cache_invalidate_range(uint32_t start_sector, uint32_t end_sector) {
    if(!cache) return;
    for(int i = 0; i < SECTOR_CACHE_SIZE; i++) {
        if(cache->sectors[i] >= start_sector && cache->sectors[i] <= end_sector) cache->sectors[i] = 0;
    }
}
