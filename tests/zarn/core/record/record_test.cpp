// Record registry: open before create, several waiters, holders and destroy, misuse.
#include <gtest/gtest.h>

#include "tests/support/fw_test.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

namespace {

// Exercises the record registry from firmware threads: opener threads block on a name until the
// test creates it, and each then hands back the pointer it received. Every successful open adds a
// holder that must be closed before destroy succeeds, whichever thread does the closing. The last
// test runs each misuse in a death test, where a failed check must end the process.
struct Opener {
    const char* name;
    void* opened;
};

// Blocks inside the open until the record exists, so the pointer is stored only after the create;
// the test reads it after joining.
int32_t open_record(void* context) {
    auto* opener = static_cast<Opener*>(context);
    opener->opened = zarn_record_open(opener->name);
    return 0;
}

TEST(Record, OpenersWaitForTheCreate) {
    fw_test_run([] {
        for(int openers : {1, 2}) {
            // Each round has its own name, so the check that the name is unknown does not depend
            // on the round before.
            const char* name = openers == 1 ? "test_single" : "test_pair";
            int object = 0;
            Opener state[2] = {{name, nullptr}, {name, nullptr}};
            ZarnThread* threads[2] = {};
            EXPECT_FALSE(zarn_record_exists(name));

            for(int i = 0; i < openers; i++) {
                threads[i] = zarn_thread_alloc_ex("Opener", 2048, open_record, &state[i]);
                zarn_thread_start(threads[i]);
                // Without this wait the checks below could run before the opener has reached the
                // registry, and the create could come first, leaving the waiting path untested.
                ASSERT_TRUE(fw_test_wait_blocked(zarn_thread_get_id(threads[i])));
            }
            EXPECT_TRUE(zarn_record_exists(name)) << "a waiting opener makes a placeholder";
            EXPECT_FALSE(zarn_record_destroy(name)) << "waiting openers are holders";

            // Fills in the placeholder left by the waiting openers and wakes them all; it does not
            // count as creating the name twice.
            zarn_record_create(name, &object);
            for(int i = 0; i < openers; i++) {
                zarn_thread_join(threads[i]);
                zarn_thread_free(threads[i]);
                EXPECT_EQ(state[i].opened, &object) << openers << " openers, opener " << i;
                // Closes on behalf of the finished thread, one close for each open. With two
                // openers, the destroy below succeeds only after both closes.
                zarn_record_close(name);
            }
            EXPECT_TRUE(zarn_record_destroy(name));
        }
    });
}

TEST(Record, DestroyWaitsForTheLastHolder) {
    fw_test_run([] {
        int object = 0;
        zarn_record_create("test_held", &object);
        EXPECT_EQ(zarn_record_open("test_held"), &object) << "an existing record opens at once";

        // A refused destroy changes nothing: the record stays and its holder can still close it.
        EXPECT_FALSE(zarn_record_destroy("test_held"));
        EXPECT_TRUE(zarn_record_exists("test_held"));
        zarn_record_close("test_held");
        EXPECT_TRUE(zarn_record_exists("test_held")) << "close never removes the entry";
        EXPECT_TRUE(zarn_record_destroy("test_held"));
        EXPECT_FALSE(zarn_record_exists("test_held"));

        int second = 0;
        zarn_record_create("test_held", &second);
        EXPECT_EQ(zarn_record_open("test_held"), &second) << "a destroyed name can be created again";
        zarn_record_close("test_held");
        EXPECT_TRUE(zarn_record_destroy("test_held"));
    });
}

TEST(RecordDeath, MisuseStopsTheSystem) {
    struct Case {
        const char* what;
        void (*misuse)();
    };
    // Static because the misuse functions are plain function pointers, so their lambdas cannot
    // capture a local.
    static int object = 0;
    const Case cases[] = {
        {"create twice",
            [] {
                zarn_record_create("test_twice", &object);
                zarn_record_create("test_twice", &object);
            }},
        {"create without data", [] { zarn_record_create("test_null", nullptr); }},
        {"close an unknown name", [] { zarn_record_close("test_unknown"); }},
        {"close more often than opened",
            [] {
                // Creating does not make the creator a holder, so this first close is already one
                // too many.
                zarn_record_create("test_closed", &object);
                zarn_record_close("test_closed");
            }},
        {"destroy an unknown name", [] { (void)zarn_record_destroy("test_unknown"); }}, // dies first
    };
    for(const Case& test_case : cases) {
        // The statement runs in a child process, so records created by one case do not reach the
        // next.
        EXPECT_DEATH(fw_test_run(test_case.misuse), "zarn_check failed") << test_case.what;
    }
}

} // namespace
