// Hardware random generator, and the C library's rand family served from it.
#include "zarn_hal_random.h"

#include <cstdlib>
#include <cstring>

#include "chip_port.h"
#include "zarn/core/check.h"

// Passes on words from the chip's generator, whole, as buffer bytes, or cut to 31 non-negative
// bits.
uint32_t zarn_hal_random_get(void) {
    return chip::port().rng_word();
}

void zarn_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
    zarn_check(buf && len);
    for(uint32_t i = 0; i < len; i += 4) {
        const uint32_t word = zarn_hal_random_get();
        // The last copy may be shorter: a len of 6 takes 4 bytes, then 2.
        memcpy(buf + i, &word, len - i < 4 ? len - i : 4);
    }
}

extern "C" int rand(void) {
    return int(zarn_hal_random_get() & 0x7FFFFFFF);
}

extern "C" long random(void) {
    return long(zarn_hal_random_get() & 0x7FFFFFFF);
}

// Seeding has no effect.
extern "C" void srand(unsigned int seed) {
    (void)seed;
}
