// ARM back-end of the package loader: applies one ELF32 ".rel" relocation to the bytes of a loaded
// section and writes the Thumb trampolines that carry branches beyond their reach. Pure functions on
// caller-owned memory; the loader keeps the trampoline cache and the memory the trampolines live in.
//
// Interface:
//
//   ElfArmRelocResult elf_arm_relocate(uint32_t type, uint8_t* place, size_t place_room,
//                                      uint32_t place_address, uint32_t symbol_address,
//                                      ElfArmTrampolineCallback trampoline, void* context);
//     type           relocation type (r_info & 0xFF)
//     place          section data + r_offset (the addend A is read from the bytes there)
//     place_room     bytes from place to the end of the section; every type needs 4
//     place_address  P, the 32-bit address the section runs at plus r_offset
//     symbol_address S, with bit 0 set for a Thumb function
//     trampoline     called only for a Thumb branch that cannot reach S directly: it gives the
//                    address of a trampoline to S (4-byte aligned, made with
//                    elf_arm_write_trampoline, one per target if the loader caches them) or
//                    returns false; may be null, then such a branch is ElfArmRelocOutOfRange
//     context        passed to trampoline
//   The place is changed only when the result is ElfArmRelocOk.
//
//   void elf_arm_write_trampoline(uint8_t out[ELF_ARM_TRAMPOLINE_SIZE], uint32_t target);
//     LDR.W IP, [PC, #2]; BX IP; then the target word. Placed at a 4-byte aligned address, the
//     load reads the word after BX; BX keeps the state of bit 0 of target.
//
// Types: R_ARM_ABS32 and R_ARM_TARGET1 (word += S), R_ARM_REL32 (word += S - P), R_ARM_THM_CALL
// (BL, BLX for an ARM-state target), R_ARM_CALL and R_ARM_THM_JUMP24 (same Thumb branch codec,
// never BLX), R_ARM_THM_MOVW_ABS_NC and R_ARM_THM_MOVT_ABS (low and high half of S + A, with A the
// sign-extended 16-bit immediate). R_ARM_CALL gets the Thumb encoding too: the processor runs
// Thumb code only, so no ARM-state instruction is ever meant to run.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef R_ARM_ABS32
#define R_ARM_ABS32 2
#endif
#ifndef R_ARM_REL32
#define R_ARM_REL32 3
#endif
#ifndef R_ARM_THM_CALL
#define R_ARM_THM_CALL 10
#endif
#ifndef R_ARM_CALL
#define R_ARM_CALL 28
#endif
#ifndef R_ARM_THM_JUMP24
#define R_ARM_THM_JUMP24 30
#endif
#ifndef R_ARM_TARGET1
#define R_ARM_TARGET1 38
#endif
#ifndef R_ARM_THM_MOVW_ABS_NC
#define R_ARM_THM_MOVW_ABS_NC 47
#endif
#ifndef R_ARM_THM_MOVT_ABS
#define R_ARM_THM_MOVT_ABS 48
#endif

#define ELF_ARM_TRAMPOLINE_SIZE 10
#define ELF_ARM_TRAMPOLINE_ALIGN 4

typedef enum {
    ElfArmRelocOk,
    ElfArmRelocUnknownType, // not a type this back-end applies ("  Undefined relocation %d")
    ElfArmRelocOutsideSection, // the 4 bytes at the place run past the end of the section
    ElfArmRelocOutOfRange, // a branch that neither reaches S nor got a usable trampoline
} ElfArmRelocResult;

typedef bool (*ElfArmTrampolineCallback)(void* context, uint32_t target, uint32_t* trampoline_address);

ElfArmRelocResult elf_arm_relocate(
    uint32_t type,
    uint8_t* place,
    size_t place_room,
    uint32_t place_address,
    uint32_t symbol_address,
    ElfArmTrampolineCallback trampoline,
    void* context);

void elf_arm_write_trampoline(uint8_t out[ELF_ARM_TRAMPOLINE_SIZE], uint32_t target);

#ifdef __cplusplus
}
#endif
