// The resolver contract between the package loader and a table of exported symbols.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// An address in the firmware's own address space: pointer-wide, so host addresses fit.
typedef uintptr_t ElfAddr;

typedef struct ElfApiInterface ElfApiInterface;

// True and the symbol's address when the interface exports a name with this hash.
typedef bool (*ElfApiResolverCallback)(const ElfApiInterface* interface, uint32_t hash, ElfAddr* address);

struct ElfApiInterface {
    uint16_t api_version_major;
    uint16_t api_version_minor;
    ElfApiResolverCallback resolver_callback;
};

#ifdef __cplusplus
}
#endif
