// ARM relocation arithmetic and the Thumb branch and MOVW/MOVT codecs of the package loader.
#include "lib/korvex_application/elf_arm_reloc.h"

namespace {

constexpr int32_t kBranchMin = -0x1000000;
constexpr int32_t kBranchMax = 0xFFFFFF;
constexpr size_t kPlaceSize = 4;

uint16_t read16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

void write16(uint8_t* p, uint16_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

uint32_t read32(const uint8_t* p) {
    return uint32_t(read16(p)) | uint32_t(read16(p + 2)) << 16;
}

void write32(uint8_t* p, uint32_t value) {
    write16(p, uint16_t(value));
    write16(p + 2, uint16_t(value >> 16));
}

// The 25-bit signed offset of a BL/BLX/B.W: S:I1:I2:imm10:imm11:0 with I = NOT(J XOR S).
int32_t thumb_branch_offset(uint16_t first, uint16_t second) {
    const uint32_t s = (first >> 10) & 1;
    const uint32_t i1 = ~((second >> 13) ^ s) & 1;
    const uint32_t i2 = ~((second >> 11) ^ s) & 1;
    const uint32_t value = s << 24 | i1 << 23 | i2 << 22 | uint32_t(first & 0x3FF) << 12 |
                           uint32_t(second & 0x7FF) << 1;
    return int32_t(value << 7) >> 7;
}

void write_thumb_branch(uint8_t* place, int32_t offset, bool blx) {
    const uint32_t bits = uint32_t(offset);
    const uint32_t s = (bits >> 24) & 1;
    const uint32_t j1 = (~(bits >> 23) ^ s) & 1;
    const uint32_t j2 = (~(bits >> 22) ^ s) & 1;
    const uint16_t first = uint16_t((read16(place) & 0xF800) | s << 10 | ((bits >> 12) & 0x3FF));
    const uint16_t second = uint16_t((read16(place + 2) & 0xC000) | j1 << 13 | (blx ? 0 : 1) << 12 |
                                     j2 << 11 | ((bits >> 1) & 0x7FF));
    write16(place, first);
    write16(place + 2, second);
}

bool in_branch_range(int32_t offset) {
    return offset >= kBranchMin && offset <= kBranchMax;
}

int32_t round_up_to_word(int32_t offset) {
    return int32_t((uint32_t(offset) + 3) & ~uint32_t(3));
}

ElfArmRelocResult relocate_thumb_branch(uint32_t type, uint8_t* place, uint32_t place_address,
                                        uint32_t symbol_address, ElfArmTrampolineCallback trampoline,
                                        void* context) {
    const int32_t addend = thumb_branch_offset(read16(place), read16(place + 2));
    const int32_t direct = int32_t(uint32_t(addend) + symbol_address - place_address);
    const bool to_thumb = symbol_address & 1;
    // BLX reaches an ARM-state target only at a word address; it counts from the word-aligned PC.
    const bool as_blx = !to_thumb && type == R_ARM_THM_CALL && !(symbol_address & 2);
    if(to_thumb && in_branch_range(direct)) {
        write_thumb_branch(place, direct, false);
        return ElfArmRelocOk;
    }
    if(as_blx && in_branch_range(round_up_to_word(direct))) {
        write_thumb_branch(place, round_up_to_word(direct), true);
        return ElfArmRelocOk;
    }
    // The trampoline is Thumb code, so the branch to it stays a BL or B.W with the exact offset;
    // its BX enters the target's own state.
    uint32_t trampoline_address = 0;
    if(!trampoline || !trampoline(context, symbol_address, &trampoline_address) ||
       (trampoline_address & (ELF_ARM_TRAMPOLINE_ALIGN - 1))) {
        return ElfArmRelocOutOfRange;
    }
    const int32_t via = int32_t(uint32_t(addend) + trampoline_address - place_address);
    if(!in_branch_range(via)) return ElfArmRelocOutOfRange;
    write_thumb_branch(place, via, false);
    return ElfArmRelocOk;
}

// imm4:i:imm3:imm8 of a Thumb-2 MOVW/MOVT (first halfword i at bit 10, imm4 at bits 0-3; second
// halfword imm3 at bits 12-14, imm8 at bits 0-7).
uint16_t thumb_mov_immediate(uint16_t first, uint16_t second) {
    return uint16_t((first & 0xF) << 12 | ((first >> 10) & 1) << 11 | ((second >> 12) & 7) << 8 |
                    (second & 0xFF));
}

void write_thumb_mov_immediate(uint8_t* place, uint16_t value) {
    const uint16_t first = uint16_t((read16(place) & 0xFBF0) | ((value >> 11) & 1) << 10 | value >> 12);
    const uint16_t second =
        uint16_t((read16(place + 2) & 0x8F00) | ((value >> 8) & 7) << 12 | (value & 0xFF));
    write16(place, first);
    write16(place + 2, second);
}

void relocate_thumb_mov(uint32_t type, uint8_t* place, uint32_t symbol_address) {
    // A REL addend of MOVW/MOVT is the immediate read as a signed 16-bit value, so "sym - 4" works.
    const int16_t addend = int16_t(thumb_mov_immediate(read16(place), read16(place + 2)));
    const uint32_t value = symbol_address + uint32_t(int32_t(addend));
    write_thumb_mov_immediate(place, uint16_t(type == R_ARM_THM_MOVT_ABS ? value >> 16 : value));
}

} // namespace

extern "C" ElfArmRelocResult elf_arm_relocate(uint32_t type, uint8_t* place, size_t place_room,
                                              uint32_t place_address, uint32_t symbol_address,
                                              ElfArmTrampolineCallback trampoline, void* context) {
    switch(type) {
    case R_ARM_ABS32:
    case R_ARM_TARGET1:
    case R_ARM_REL32:
    case R_ARM_THM_CALL:
    case R_ARM_CALL:
    case R_ARM_THM_JUMP24:
    case R_ARM_THM_MOVW_ABS_NC:
    case R_ARM_THM_MOVT_ABS:
        break;
    default:
        return ElfArmRelocUnknownType;
    }
    if(place_room < kPlaceSize) return ElfArmRelocOutsideSection;

    switch(type) {
    case R_ARM_ABS32:
    case R_ARM_TARGET1:
        write32(place, read32(place) + symbol_address);
        return ElfArmRelocOk;
    case R_ARM_REL32:
        write32(place, read32(place) + symbol_address - place_address);
        return ElfArmRelocOk;
    case R_ARM_THM_MOVW_ABS_NC:
    case R_ARM_THM_MOVT_ABS:
        relocate_thumb_mov(type, place, symbol_address);
        return ElfArmRelocOk;
    default:
        return relocate_thumb_branch(type, place, place_address, symbol_address, trampoline, context);
    }
}

extern "C" void elf_arm_write_trampoline(uint8_t out[ELF_ARM_TRAMPOLINE_SIZE], uint32_t target) {
    write16(out, 0xF8DF); // LDR.W IP, [PC, #2]
    write16(out + 2, 0xC002);
    write16(out + 4, 0x4760); // BX IP
    write32(out + 6, target);
}
