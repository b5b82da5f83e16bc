// The machine back-end seam of the package loader: what differs between processors is how a
// relocation is applied. Everything else (records, sections, symbols, fast relocations) is shared.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "elf_api_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ElfRelocationOk,
    // The back-end does not know the type: "Undefined relocation".
    ElfRelocationUnknownType,
    // The place, the target or the result does not fit (logged by the back-end).
    ElfRelocationFailed,
} ElfRelocationResult;

// One relocation to apply. `place` points into the loaded section and `room` bytes are left there
// from it; the addend is `*addend` for entries that carry one, else it is read from the place.
typedef struct {
    uint32_t type;
    uint8_t* place;
    size_t room;
    ElfAddr symbol;
    const int64_t* addend;
} ElfRelocation;

// Called by a back-end that needs a jump island to reach `target`: the address of a block of
// `size` bytes (aligned to `alignment`) shared by every branch to the same target, which the
// back-end fills on first use (`created` set then).
typedef ElfAddr (*ElfTrampolineCallback)(void* context, ElfAddr target, size_t size, size_t alignment, bool* created);

typedef struct {
    ElfTrampolineCallback trampoline;
    void* context;
} ElfRelocationEnvironment;

typedef struct {
    // e_machine and EI_CLASS (1: 32-bit records with ".rel" entries, 2: 64-bit with ".rela").
    uint16_t machine;
    uint8_t elf_class;
    // Highest symbol address the back-end can encode.
    ElfAddr address_limit;
    ElfRelocationResult (*relocate)(const ElfRelocation* relocation, const ElfRelocationEnvironment* environment);
} ElfMachine;

// The host's back-end: x86-64, absolute 64-bit relocations only.
extern const ElfMachine elf_machine_x86_64;

// The device's back-end: 32-bit ARM with Thumb code.
extern const ElfMachine elf_machine_arm;

#ifdef __cplusplus
}
#endif
