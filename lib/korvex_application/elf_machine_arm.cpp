// ARM back-end seam: the device's packages (ELF32, ".rel", Thumb) through the pure relocation
// functions, with trampolines from the loader's cache. Addresses are 32-bit: a place or a target
// above 4 GiB (a host heap) cannot be encoded and fails the relocation.
#include "elf_arm_reloc.h"
#include "elf_machine.h"

namespace {

constexpr ElfAddr kAddressLimit = 0xFFFFFFFFu;

struct TrampolineContext {
    const ElfRelocationEnvironment* environment;
};

bool arm_trampoline(void* context, uint32_t target, uint32_t* trampoline_address) {
    const ElfRelocationEnvironment* environment = static_cast<TrampolineContext*>(context)->environment;
    bool created = false;
    const ElfAddr block = environment->trampoline(
        environment->context, target, ELF_ARM_TRAMPOLINE_SIZE, ELF_ARM_TRAMPOLINE_ALIGN, &created);
    if(block == 0 || block > kAddressLimit) return false;
    if(created) elf_arm_write_trampoline(reinterpret_cast<uint8_t*>(block), target);
    *trampoline_address = uint32_t(block);
    return true;
}

ElfRelocationResult relocate(const ElfRelocation* relocation, const ElfRelocationEnvironment* environment) {
    const ElfAddr place = reinterpret_cast<ElfAddr>(relocation->place);
    if(place > kAddressLimit || relocation->symbol > kAddressLimit) return ElfRelocationFailed;
    TrampolineContext context = {environment};
    switch(elf_arm_relocate(relocation->type, relocation->place, relocation->room, uint32_t(place),
        uint32_t(relocation->symbol), arm_trampoline, &context)) {
    case ElfArmRelocOk:
        return ElfRelocationOk;
    case ElfArmRelocUnknownType:
        return ElfRelocationUnknownType;
    case ElfArmRelocOutsideSection:
    case ElfArmRelocOutOfRange:
        return ElfRelocationFailed;
    }
    return ElfRelocationFailed;
}

} // namespace

const ElfMachine elf_machine_arm = {40, 1, kAddressLimit - 1, relocate};
