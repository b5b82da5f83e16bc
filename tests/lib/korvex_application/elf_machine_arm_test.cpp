// The ARM back-end behind the loader's machine seam: a Thumb call that cannot reach its target goes
// through the loader's trampoline, made once per target and shared, and addresses that 32 bits
// cannot hold are refused. Runs on memory mapped below 2 GiB so that places are real addresses.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <map>

#include "lib/korvex_application/elf_machine.h"

namespace {

constexpr uint32_t R_ARM_THM_CALL = 10;

struct Trampolines {
    uint8_t* next;
    std::map<ElfAddr, ElfAddr> made;
    int created = 0;
};

ElfAddr trampoline(void* context, ElfAddr target, size_t size, size_t alignment, bool* created) {
    Trampolines* trampolines = static_cast<Trampolines*>(context);
    auto found = trampolines->made.find(target);
    *created = found == trampolines->made.end();
    if(!*created) return found->second;
    const ElfAddr block = reinterpret_cast<ElfAddr>(trampolines->next);
    EXPECT_EQ(block % alignment, 0u);
    trampolines->next += (size + alignment - 1) / alignment * alignment;
    trampolines->created++;
    trampolines->made[target] = block;
    return block;
}

// The target of the Thumb BL at `place`, decoded independently of the back-end.
uint32_t bl_target(const uint8_t* place) {
    const uint32_t h1 = uint32_t(place[0] | place[1] << 8);
    const uint32_t h2 = uint32_t(place[2] | place[3] << 8);
    const uint32_t s = (h1 >> 10) & 1;
    const uint32_t i1 = !(((h2 >> 13) & 1) ^ s);
    const uint32_t i2 = !(((h2 >> 11) & 1) ^ s);
    uint32_t offset = s << 24 | i1 << 23 | i2 << 22 | (h1 & 0x3FF) << 12 | (h2 & 0x7FF) << 1;
    if(s) offset |= 0xFE000000u;
    EXPECT_EQ(h2 & 0xD000, 0xD000u) << "a BL, not a BLX";
    return uint32_t(reinterpret_cast<uintptr_t>(place)) + 4 + offset;
}

TEST(ElfMachineArm, FarCallsShareOneTrampolinePerTarget) {
    void* low = mmap(nullptr, 1 << 16, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(low, MAP_FAILED);
    uint8_t* code = static_cast<uint8_t*>(low);
    Trampolines trampolines = {code + 0x1000};
    const ElfRelocationEnvironment environment = {trampoline, &trampolines};
    // Far below the mapping: beyond the 16 MiB a Thumb call reaches.
    const ElfAddr target = reinterpret_cast<uintptr_t>(low) > 0x20000000u ? 0x00000101u : 0x7F000001u;
    // "bl target" as an assembler leaves it in an object: the addend -4 (the PC reads 4 ahead).
    const uint8_t bl[] = {0xFF, 0xF7, 0xFE, 0xFF};
    for(size_t place : {0u, 8u, 16u}) {
        memcpy(code + place, bl, sizeof(bl));
        const ElfRelocation relocation = {R_ARM_THM_CALL, code + place, 0x1000 - place, target, nullptr};
        ASSERT_EQ(elf_machine_arm.relocate(&relocation, &environment), ElfRelocationOk) << place;
    }
    EXPECT_EQ(trampolines.created, 1);
    const uint32_t island = uint32_t(trampolines.made.at(target));
    for(size_t place : {0u, 8u, 16u}) EXPECT_EQ(bl_target(code + place), island) << place;
    const uint8_t expected[] = {0xDF, 0xF8, 0x02, 0xC0, 0x60, 0x47, uint8_t(target), uint8_t(target >> 8),
        uint8_t(target >> 16), uint8_t(target >> 24)};
    EXPECT_EQ(memcmp(code + 0x1000, expected, sizeof(expected)), 0);
    munmap(low, 1 << 16);
}

TEST(ElfMachineArm, RefusesWhatThirtyTwoBitsCannotHold) {
    uint8_t high[8] = {};
    if(reinterpret_cast<uintptr_t>(high) <= 0xFFFFFFFFu) GTEST_SKIP() << "the stack lies below 4 GiB here";
    Trampolines trampolines = {nullptr};
    const ElfRelocationEnvironment environment = {trampoline, &trampolines};
    const ElfRelocation word = {2, high, sizeof(high), 0x1000, nullptr};
    EXPECT_EQ(elf_machine_arm.relocate(&word, &environment), ElfRelocationFailed);
    const ElfRelocation unknown = {99, high, sizeof(high), 0x1000, nullptr};
    EXPECT_EQ(elf_machine_arm.relocate(&unknown, &environment), ElfRelocationFailed);
}

} // namespace
