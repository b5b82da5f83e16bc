// x86-64 back-end. Packages are compiled for the large code model without position independence,
// so every reference is an absolute 64-bit word and sections may sit anywhere in the heap; any
// other type means a package built with other flags and is refused.
#include <cstring>

#include "elf_machine.h"

namespace {

constexpr uint32_t R_X86_64_64 = 1;

ElfRelocationResult relocate(const ElfRelocation* relocation, const ElfRelocationEnvironment* environment) {
    if(relocation->type != R_X86_64_64) return ElfRelocationUnknownType;
    if(relocation->room < sizeof(uint64_t)) return ElfRelocationFailed;
    uint64_t value;
    if(relocation->addend) {
        value = uint64_t(*relocation->addend);
    } else {
        memcpy(&value, relocation->place, sizeof(value));
    }
    value += relocation->symbol;
    memcpy(relocation->place, &value, sizeof(value));
    return ElfRelocationOk;
}

} // namespace

const ElfMachine elf_machine_x86_64 = {62, 2, ElfAddr(-2), relocate};
