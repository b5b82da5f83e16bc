// Critical sections: the mode chosen per context, nesting, and that every exit undoes its enter.
#include "tests/support/fw_test.h"
#include "tests/zarn/core/sync/sync_helpers.h"
#include "zarn/core/critical.h"

#include <gtest/gtest.h>

namespace {

// Enters critical sections in a thread and in a simulated interrupt, nested twice in each, and
// leaves them in reverse order with the matching info. The info returned by an enter records the
// context it was called from and has to be given back to its own exit. Afterwards another thread
// and another interrupt are run to prove that nothing is still held.
TEST(Critical, NestedSectionsInThreadsAndInterruptsAllUnwind) {
    fw_test_run([] {
        const ZarnCriticalInfo outer = zarn_critical_enter();
        const ZarnCriticalInfo inner = zarn_critical_enter();
        zarn_critical_exit(inner);
        zarn_critical_exit(outer);
        EXPECT_TRUE(outer.kernel_running);
        EXPECT_FALSE(outer.from_isr);

        // Starts zeroed, so the later check on from_isr can only pass if the enter inside the
        // interrupt filled it in.
        ZarnCriticalInfo in_isr = {};
        run_in_isr([&in_isr] {
            in_isr = zarn_critical_enter();
            const ZarnCriticalInfo nested = zarn_critical_enter();
            zarn_critical_exit(nested);
            zarn_critical_exit(in_isr);
        });
        EXPECT_TRUE(in_isr.from_isr);

        // Were anything still held, neither of these could enter.
        bool peer_entered = false;
        {
            // The enclosing braces end the peer's lifetime before its flag is read.
            FwThread peer([&peer_entered] {
                const ZarnCriticalInfo info = zarn_critical_enter();
                peer_entered = true;
                zarn_critical_exit(info);
            });
        }
        EXPECT_TRUE(peer_entered);
        bool isr_ran = false;
        run_in_isr([&isr_ran] { isr_ran = true; });
        EXPECT_TRUE(isr_ran);
    });
}

} // namespace
