// Mutexes: ownership, recursion, failure results, interrupt rules.
#include "tests/support/fw_test.h"
#include "tests/zarn/core/sync/sync_helpers.h"
#include "zarn/core/mutex.h"

#include <gtest/gtest.h>

namespace {

// Checks who holds a mutex and which calls are refused, using the owner query and status codes. A
// second thread tries to take and release a mutex it does not hold, a table compares a second
// acquire on both mutex types, and a handler makes the same calls in interrupt context. Tests that
// acquire a mutex release it before freeing it, and an extra release confirms that nothing is
// still held.
TEST(Mutex, HolderIsReportedAndOthersAreRefused) {
    fw_test_run([] {
        ZarnMutex* mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
        EXPECT_EQ(zarn_mutex_get_owner(mutex), nullptr);
        ASSERT_EQ(zarn_mutex_acquire(mutex, ZarnWaitForever), ZarnStatusOk);
        EXPECT_EQ(zarn_mutex_get_owner(mutex), zarn_thread_get_current_id());

        ZarnStatus no_wait = ZarnStatusReserved;
        ZarnStatus with_wait = ZarnStatusReserved;
        ZarnStatus foreign_release = ZarnStatusReserved;
        {
            // The object goes out of scope at once, and its destructor joins the thread, so the
            // three results are final before they are checked.
            FwThread other([&] {
                no_wait = zarn_mutex_acquire(mutex, 0);
                // Has to run into its timeout: the holder is itself waiting for this thread to end
                // and cannot release the mutex meanwhile.
                with_wait = zarn_mutex_acquire(mutex, 5);
                foreign_release = zarn_mutex_release(mutex);
            });
        }
        EXPECT_EQ(no_wait, ZarnStatusErrorResource);
        EXPECT_EQ(with_wait, ZarnStatusErrorTimeout);
        EXPECT_EQ(foreign_release, ZarnStatusErrorResource);
        EXPECT_EQ(zarn_mutex_get_owner(mutex), zarn_thread_get_current_id());

        EXPECT_EQ(zarn_mutex_release(mutex), ZarnStatusOk);
        EXPECT_EQ(zarn_mutex_get_owner(mutex), nullptr);
        // Releasing a mutex that nobody holds gives the same error as releasing one held by
        // another thread.
        EXPECT_EQ(zarn_mutex_release(mutex), ZarnStatusErrorResource);
        zarn_mutex_free(mutex);
    });
}

struct RecursionCase {
    ZarnMutexType type;
    ZarnStatus second_acquire;
};

// A normal mutex refuses its own holder with a resource error, just as it refuses another thread
// that does not wait.
constexpr RecursionCase kRecursionCases[] = {
    {ZarnMutexTypeNormal, ZarnStatusErrorResource},
    {ZarnMutexTypeRecursive, ZarnStatusOk},
};

TEST(Mutex, OnlyARecursiveMutexNests) {
    fw_test_run([] {
        for(const RecursionCase& c : kRecursionCases) {
            SCOPED_TRACE(c.type);
            ZarnMutex* mutex = zarn_mutex_alloc(c.type);
            ASSERT_EQ(zarn_mutex_acquire(mutex, 0), ZarnStatusOk);
            EXPECT_EQ(zarn_mutex_acquire(mutex, 0), c.second_acquire);
            // Two acquires need two releases, and the owner must stay set after the first. A
            // refused second acquire adds no level, so the normal mutex skips this step and is
            // free after one release.
            if(c.second_acquire == ZarnStatusOk) {
                EXPECT_EQ(zarn_mutex_release(mutex), ZarnStatusOk);
                EXPECT_EQ(zarn_mutex_get_owner(mutex), zarn_thread_get_current_id());
            }
            EXPECT_EQ(zarn_mutex_release(mutex), ZarnStatusOk);
            EXPECT_EQ(zarn_mutex_get_owner(mutex), nullptr);
            EXPECT_EQ(zarn_mutex_release(mutex), ZarnStatusErrorResource);
            zarn_mutex_free(mutex);
        }
    });
}

TEST(Mutex, InterruptsAreRefusedButMayAskForTheHolder) {
    fw_test_run([] {
        // A recursive mutex already held by this thread could be taken again from thread code, so
        // a refusal in the handler can only come from the interrupt context.
        ZarnMutex* mutex = zarn_mutex_alloc(ZarnMutexTypeRecursive);
        ASSERT_EQ(zarn_mutex_acquire(mutex, 0), ZarnStatusOk);
        ZarnStatus acquire = ZarnStatusReserved;
        ZarnStatus release = ZarnStatusReserved;
        ZarnThreadId owner = nullptr;
        run_in_isr([&] {
            acquire = zarn_mutex_acquire(mutex, 0);
            release = zarn_mutex_release(mutex);
            owner = zarn_mutex_get_owner(mutex);
        });
        EXPECT_EQ(acquire, ZarnStatusErrorISR);
        EXPECT_EQ(release, ZarnStatusErrorISR);
        EXPECT_EQ(owner, zarn_thread_get_current_id());
        EXPECT_EQ(zarn_mutex_release(mutex), ZarnStatusOk);
        zarn_mutex_free(mutex);
    });
}

TEST(MutexDeath, ContractViolationsStopTheSystem) {
    // The cast makes a type value that is neither of the two used above. The second case has a
    // valid type and fails only for being in an interrupt.
    const std::function<void()> bodies[] = {
        [] { zarn_mutex_alloc(static_cast<ZarnMutexType>(2)); },
        [] { run_in_isr([] { zarn_mutex_alloc(ZarnMutexTypeNormal); }); },
    };
    for(const auto& body : bodies) {
        EXPECT_DEATH(fw_test_run(body), "zarn_check failed");
    }
}

} // namespace
