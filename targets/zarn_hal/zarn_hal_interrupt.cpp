// Interrupt dispatch: the vector table maps chip lines to the handlers set here, and every handler's
// duration is added to a total measured on the cycle counter.
#include "zarn_hal_interrupt.h"

#include <array>
#include <atomic>

#include "chip_port.h"
#include "zarn_hal_cortex.h"
#include "zarn/core/check.h"
#include "zarn/core/critical.h"
#include "zarn/core/log.h"

// Builds a writable vector table, hands it to the chip and routes a fixed set of lines through
// generated entry functions. Setting a handler fills the line's slot and enables its interrupt;
// when it fires, the entry function calls the handler with its context and adds the elapsed cycles
// to a shared total. Other lines can have their table entry replaced directly. Entries that were
// not set end in a crash. Init refills the whole table, so it has to run before any entry is set
// directly.
#define TAG "ZarnHalInterrupt"

namespace {

struct Line {
    ZarnHalInterruptISR isr;
    void* context;
};

// A null isr marks a line as free, which is the state static storage starts in.
std::array<Line, ZarnHalInterruptIdMax> lines;
std::array<chip::Vector, chip::kVectorCount> vectors;
// Kept in 64 bits because cycles add up quickly: at 64 MHz, for example, a 32-bit total would wrap
// after about 67 seconds of handler time.
std::atomic<uint64_t> isr_cycles_total;

// Chip vector position of each line (DMA channels, timers, RTC alarm, UARTs, ...).
constexpr uint8_t kLineIrq[ZarnHalInterruptIdMax] = {
    26, 27, 25, 28, 11, 12, 13, 14, 15, 16, 17, 55, 56, 57, 58, 59, 60, 61, 5, 22, 41, 46, 47,
    48, 36, 37};

// A hardware vector receives no argument, so each line gets its own instance with its id built in.
template <ZarnHalInterruptId id>
void line_vector() {
    const uint32_t start = chip::port().cycle_counter();
    const Line& line = lines[id];
    // A line that fires with an empty slot is fatal; nothing here would clear its cause, so it
    // could fire again without end.
    zarn_check(line.isr);
    line.isr(line.context);
    // Unsigned subtraction stays right across one wrap of the counter: from 0xFFFFFFF0 to 0x10
    // gives 32 cycles. If one handler interrupts another, its cycles count in both.
    isr_cycles_total += chip::port().cycle_counter() - start;
}

template <size_t... ids>
constexpr std::array<chip::Vector, sizeof...(ids)> make_line_vectors(std::index_sequence<ids...>) {
    // The sequence runs from 0 to the line count minus one, so entry i is the function for line id
    // i.
    return {&line_vector<ZarnHalInterruptId(ids)>...};
}
constexpr auto kLineVectors = make_line_vectors(std::make_index_sequence<ZarnHalInterruptIdMax>());

void unhandled_vector() {
    zarn_crash("NotImplemented");
}

void hard_fault_vector() {
    zarn_crash("HardFault");
}

void mem_manage_vector() {
    zarn_crash("MemManage fault, possibly stack overflow");
}

void bus_fault_vector() {
    zarn_crash("BusFault");
}

void usage_fault_vector() {
    zarn_crash("UsageFault");
}

} // namespace

void zarn_hal_interrupt_init(void) {
    // The default goes in first; the faults and the known lines then overwrite their own entries.
    vectors.fill(unhandled_vector);
    vectors[size_t(chip::Fault::HardFault)] = hard_fault_vector;
    vectors[size_t(chip::Fault::MemManage)] = mem_manage_vector;
    vectors[size_t(chip::Fault::BusFault)] = bus_fault_vector;
    vectors[size_t(chip::Fault::UsageFault)] = usage_fault_vector;
    for(size_t id = 0; id < ZarnHalInterruptIdMax; id++) {
        // Here the line id turns into a table position: id 4 (DMA1 channel 1) has interrupt number
        // 11, and its entry lands at the position of that interrupt.
        vectors[chip::vector_of(chip::Irq(kLineIrq[id]))] = kLineVectors[id];
    }
    chip::port().set_vector_table(vectors.data());
    ZARN_LOG_I(TAG, "Init OK");
}

void zarn_hal_interrupt_set_vector(uint8_t irq_number, ZarnHalInterruptVector vector) {
    zarn_check(irq_number < chip::kIrqCount);
    // Null puts the crashing default back and disables the interrupt. A real vector is in the
    // table before its interrupt is enabled, so the first one finds it.
    vectors[chip::vector_of(chip::Irq(irq_number))] = vector ? vector : unhandled_vector;
    chip::port().irq_enable(chip::Irq(irq_number), vector != nullptr);
}

void zarn_hal_interrupt_set_isr(ZarnHalInterruptId index, ZarnHalInterruptISR isr, void* context) {
    zarn_hal_interrupt_set_isr_ex(index, ZarnHalInterruptPriorityNormal, isr, context);
}

void zarn_hal_interrupt_set_isr_ex(ZarnHalInterruptId index, ZarnHalInterruptPriority priority,
    ZarnHalInterruptISR isr, void* context) {
    zarn_check(index < ZarnHalInterruptIdMax);
    // Accepts -3 to 3 and the separate top value 6; 4 and 5 are fatal.
    zarn_check((priority >= ZarnHalInterruptPriorityLowest && priority <= ZarnHalInterruptPriorityHighest) ||
               priority == ZarnHalInterruptPriorityKamiSama);
    // Handler and context have to change as one: an interrupt between the two writes could call
    // the new handler with the old context. The check for a free slot sits inside for the same
    // reason.
    ZarnCriticalInfo critical = zarn_critical_enter();
    if(isr) {
        // A line has one owner. To change its handler, first clear it with a null isr; setting a
        // second one is fatal.
        zarn_check(lines[index].isr == nullptr);
        lines[index] = {isr, context};
    } else {
        lines[index] = {};
    }
    zarn_critical_exit(critical);
    // Enabling comes after the slot is filled, because the entry function crashes on an empty one.
    chip::port().irq_enable(chip::Irq(kLineIrq[index]), isr != nullptr);
}

uint32_t zarn_hal_interrupt_get_time_in_isr_total(void) {
    // Cycles divided by cycles per microsecond. The result is cut to 32 bits, so it wraps after
    // about 71 minutes spent in handlers.
    return uint32_t(isr_cycles_total / zarn_hal_cortex_instructions_per_microsecond());
}

const char* zarn_hal_interrupt_get_name(uint8_t exception_number) {
    static constexpr const char* kNames[] = {
        "Reset", "NMI", "HardFault", "MemManage", "BusFault", "UsageFault", nullptr, nullptr, nullptr,
        nullptr, "SVC", "DebugMon", nullptr, "PendSV", "SysTick", "WWDG", "PVD_PVM", "TAMP_STAMP_LSECSS",
        "RTC_WKUP", "FLASH", "RCC", "EXTI0", "EXTI1", "EXTI2", "EXTI3", "EXTI4", "DMA1_Channel1",
        "DMA1_Channel2", "DMA1_Channel3", "DMA1_Channel4", "DMA1_Channel5", "DMA1_Channel6",
        "DMA1_Channel7", "ADC1", "USB_HP", "USB_LP", "C2SEV_PWR_C2H", "COMP", "EXTI9_5",
        "TIM1_BRK", "TIM1_UP_TIM16", "TIM1_TRG_COM_TIM17", "TIM1_CC", "TIM2", "PKA", "I2C1_EV",
        "I2C1_ER", "I2C3_EV", "I2C3_ER", "SPI1", "SPI2", "USART1", "LPUART1", "SAI1", "TSC",
        "EXTI15_10", "RTC_Alarm", "CRS", "PWR_SOTF_BLEACT_802ACT_RFPHASE", "IPCC_C1_RX",
        "IPCC_C1_TX", "HSEM", "LPTIM1", "LPTIM2", "LCD", "QUADSPI", "AES1", "AES2", "RNG", "FPU",
        "DMA2_Channel1", "DMA2_Channel2", "DMA2_Channel3", "DMA2_Channel4", "DMA2_Channel5",
        "DMA2_Channel6", "DMA2_Channel7", "DMAMUX1_OVR"};
    // Name n sits at index n - 1, so 11 gives "SVC" and 27 gives "DMA1_Channel1". Null comes back
    // both for numbers outside 2 to 78 and for the gaps inside the table, so callers have to
    // handle it.
    if(exception_number < 2 || exception_number > 78) return nullptr;
    return kNames[exception_number - 1];
}
