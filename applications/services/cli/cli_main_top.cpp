// "top": threads with state, stack, heap and CPU use, the ISR share and heap figures.
#include <cinttypes>
#include <cstdio>

#include "cli_main_commands_i.h"
#include "lib/toolbox/cli/args.h"
#include "zarn/core/kernel.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/memmgr_heap.h"
#include "zarn/core/thread_list.h"

namespace {

// Prints a table of threads and heap figures, once or repeatedly at an interval. One thread list
// is allocated, refilled on each pass and freed at the end. Repeated passes redraw over the
// previous one instead of clearing the screen first, which avoids flicker.
constexpr uint32_t kDefaultIntervalMs = 1000;

// Passing a null pointer to %s is undefined, so missing names become empty text.
const char* or_empty(const char* text) {
    return text ? text : "";
}

void print_pass(ZarnThreadList* list, bool repeating) {
    // A failed enumeration prints nothing for this pass; the loop in the caller goes on and tries
    // again after the interval.
    if(!zarn_thread_enumerate(list)) return;
    if(repeating) printf("\033[1;1H");
    const uint32_t seconds = zarn_get_tick() / zarn_kernel_get_tick_frequency();
    // The list gives the interrupt share as a fraction; the line shows a percentage.
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %" PRIu32 "h%" PRIu32 "m%" PRIu32 "s\033[0K\r\n",
        zarn_thread_list_size(list), double(zarn_thread_list_get_isr_time(list)) * 100.0, seconds / 3600,
        seconds / 60 % 60, seconds % 60);
    printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n", memmgr_get_total_heap(),
        memmgr_get_free_heap(), memmgr_get_minimum_free_heap(), memmgr_heap_get_max_free_block());
    printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State", "Prio",
        "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    for(size_t i = 0; i < zarn_thread_list_size(list); i++) {
        const ZarnThreadListItem* item = zarn_thread_list_get_at(list, i);
        printf("%-17s %-20s %-10s %5d   0x%08" PRIxPTR " %6" PRIu32 " %10" PRIu32 " %7zu %5.1f\033[0K\r\n",
            or_empty(item->app_id), or_empty(item->name), or_empty(item->state), int(item->priority),
            item->stack_address, item->stack_size, item->stack_min_free, item->heap, double(item->cpu));
    }
    // Each line clears its own tail with 0K. This clears the rows below, which would otherwise
    // keep old threads when the list gets shorter.
    printf("\033[0J");
}

} // namespace

void cli_command_top(PipeSide* pipe, ZarnString* args, void* context) {
    uint32_t interval_ms = kDefaultIntervalMs;
    if(!zarn_string_empty(args)) {
        ZarnString* original = zarn_string_alloc_set(args);
        const bool valid = args_read_duration(args, &interval_ms, nullptr);
        if(!valid) cli_print_usage("top", "[<interval>[<ms|s|m|h>]]", zarn_string_get_cstr(original));
        zarn_string_free(original);
        if(!valid) return;
    }

    ZarnThreadList* list = zarn_thread_list_alloc();
    do {
        print_pass(list, interval_ms > 0);
        fflush(stdout);
    } while(interval_ms > 0 && cli_sleep(pipe, interval_ms));
    zarn_thread_list_free(list);
}
