// Placeholder translation unit while the kernel sources are written.
#include "FreeRTOS.h"
