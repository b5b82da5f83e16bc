# Toolchain of the device compile: Debian's arm-none-eabi GCC with newlib, for the STM32WB55's
# Cortex-M4F application core (single-precision FPU, hard-float calling convention).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Debian's cross compiler finds its own freestanding stdint.h before newlib's, which leaves the 64-bit
# printf formats (PRIu64) undefined: newlib's headers go first.
set(cpu_flags "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16 -isystem /usr/include/newlib")
set(CMAKE_C_FLAGS_INIT "${cpu_flags}")
set(CMAKE_CXX_FLAGS_INIT "${cpu_flags}")
