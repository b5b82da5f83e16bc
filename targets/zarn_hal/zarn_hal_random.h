// Hardware random generator.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Gives random 32-bit words singly or fills a non-empty caller's buffer.
uint32_t zarn_hal_random_get(void);
void zarn_hal_random_fill_buf(uint8_t* buf, uint32_t len);

#ifdef __cplusplus
}
#endif
