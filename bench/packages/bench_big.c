/* The benchmark's package: 16 KiB of read-only data and a table of 1536 pointers into it (1536
 * relocations of 24 bytes each), about 64 KiB on the card. */
#include <stdint.h>

#define R4(x) x, x, x, x
#define R16(x) R4(x), R4(x), R4(x), R4(x)
#define R64(x) R16(x), R16(x), R16(x), R16(x)
#define R256(x) R64(x), R64(x), R64(x), R64(x)
#define R1536(x) R256(x), R256(x), R256(x), R256(x), R256(x), R256(x)

static const char blob[16 * 1024] = {1, 2, 3};
const char* table[1536] = {R1536(&blob[1])};

int32_t bench_big_app(void* args) {
    return table[(uintptr_t)args % 1536][0];
}
