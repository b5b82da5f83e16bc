// "i2c": which 7-bit addresses answer on the header's I2C bus, as a 16-column table.
#include <cstdio>

#include "cli_main_commands_i.h"
#include "targets/zarn_hal/zarn_hal_i2c.h"

namespace {

// Probes every 7-bit address once and prints a mark per address while the scan runs. The bus is
// acquired before the first probe and released after the last, so other users wait for the whole
// table.
constexpr unsigned kColumns = 16;
constexpr unsigned kRows = 8;
constexpr uint32_t kProbeTimeoutMs = 2;

} // namespace

void cli_command_i2c(PipeSide* pipe, ZarnString* args, void* context) {
    zarn_hal_i2c_acquire(&zarn_hal_i2c_handle_external);
    printf("Scanning external i2c on PC0(SCL)/PC1(SDA)\r\nClock: 100khz, 7bit address\r\n\r\n");
    printf("  | 0 1 2 3 4 5 6 7 8 9 A B C D E F\r\n");
    printf("--+--------------------------------\r\n");
    for(unsigned row = 0; row < kRows; row++) {
        printf("%x | ", row);
        for(unsigned column = 0; column < kColumns; column++) {
            // Row 3, column 12 gives 3 * 16 + 12 = 60, or 0x3C; the call takes it shifted left by
            // one, 0x78. The highest address, 127, becomes 254 and still fits a byte.
            const uint8_t address = uint8_t(row * kColumns + column);
            const bool ready =
                zarn_hal_i2c_is_device_ready(&zarn_hal_i2c_handle_external, uint8_t(address << 1), kProbeTimeoutMs);
            printf("%c ", ready ? '#' : '-');
        }
        printf("\r\n");
    }
    zarn_hal_i2c_release(&zarn_hal_i2c_handle_external);
}
