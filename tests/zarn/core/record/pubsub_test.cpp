// Publish/subscribe: newest subscriber first, and subscribing waits for a running publish.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/support/fw_test.h"
#include "zarn/core/pubsub.h"
#include "zarn/core/thread.h"

namespace {

// Checks the order in which subscribers are called and how subscribing behaves while a publish is
// running. In the plain case each callback appends its id and the message pointer to one shared
// list, so the list's order is the delivery order. The concurrent case holds a publish open inside
// a callback by means of thread flags, then lets a second thread try to subscribe. A shared
// counter numbers the two events, so their order can be checked without timing. Misuse is run in
// death tests.
struct Call {
    int subscriber;
    const void* message;
};

// Passed as the callback context by address, so it must stay alive until its subscription is
// removed.
struct Subscriber {
    int id;
    std::vector<Call>* calls;
};

void record_call(const void* message, void* context) {
    auto* subscriber = static_cast<Subscriber*>(context);
    subscriber->calls->push_back({subscriber->id, message});
}

// Publishes once and returns the ids in call order. The list is cleared first, so repeated calls
// do not add up, and each callback must have received the very pointer that was published.
std::vector<int> publish_and_list(ZarnPubSub* pubsub, std::vector<Call>& calls, int* message) {
    calls.clear();
    zarn_pubsub_publish(pubsub, message);
    std::vector<int> order;
    for(const Call& call : calls) {
        EXPECT_EQ(call.message, message);
        order.push_back(call.subscriber);
    }
    return order;
}

TEST(PubSub, NewestSubscriberIsCalledFirst) {
    fw_test_run([] {
        std::vector<Call> calls;
        Subscriber subscribers[3] = {{1, &calls}, {2, &calls}, {3, &calls}};
        ZarnPubSub* pubsub = zarn_pubsub_alloc();
        int message = 0;
        // Publishing with no subscribers is allowed and simply calls nobody.
        EXPECT_TRUE(publish_and_list(pubsub, calls, &message).empty());

        ZarnPubSubSubscription* subscriptions[3];
        for(int i = 0; i < 3; i++) {
            subscriptions[i] = zarn_pubsub_subscribe(pubsub, record_call, &subscribers[i]);
        }
        EXPECT_EQ(publish_and_list(pubsub, calls, &message), (std::vector<int>{3, 2, 1}));
        // The second publish shows that delivering a message neither uses up nor reorders the
        // subscriptions.
        EXPECT_EQ(publish_and_list(pubsub, calls, &message), (std::vector<int>{3, 2, 1}));

        // Index 1 holds id 2, the middle entry, so 3 and 1 must stay linked in their order. The
        // newest and then the oldest follow, which covers removal at either end.
        zarn_pubsub_unsubscribe(pubsub, subscriptions[1]);
        EXPECT_EQ(publish_and_list(pubsub, calls, &message), (std::vector<int>{3, 1}));
        zarn_pubsub_unsubscribe(pubsub, subscriptions[2]);
        zarn_pubsub_unsubscribe(pubsub, subscriptions[0]);
        EXPECT_TRUE(publish_and_list(pubsub, calls, &message).empty());
        // Allowed only now that the last subscription is gone. The misuse cases show that freeing
        // earlier stops the system.
        zarn_pubsub_free(pubsub);
    });
}

// Event order of the concurrent case, written by whichever thread gets there.
struct Race {
    ZarnPubSub* pubsub;
    ZarnThreadId publisher;
    ZarnThreadId body;
    // Each event takes its number with a pre-increment, so 0 in the fields below means the event
    // has not happened yet.
    std::atomic<int> sequence{0};
    std::atomic<int> callback_end{0};
    std::atomic<int> subscribed{0};
    ZarnPubSubSubscription* subscription = nullptr;
};

// Runs on the publisher's thread and keeps its publish open: it reports entry to the test body,
// then sleeps until the body sets flag 1 on that thread.
void slow_callback(const void* message, void* context) {
    auto* race = static_cast<Race*>(context);
    zarn_thread_flags_set(race->body, 1);
    zarn_thread_flags_wait(1, ZarnFlagWaitAny, ZarnWaitForever);
    // Numbered before the callback returns, hence before the publish can end. A subscriber that
    // really waits can only get a later number.
    race->callback_end = ++race->sequence;
}

int32_t publish(void* context) {
    auto* race = static_cast<Race*>(context);
    zarn_pubsub_publish(race->pubsub, nullptr);
    return 0;
}

void ignore(const void* message, void* context) {
}

int32_t subscribe(void* context) {
    auto* race = static_cast<Race*>(context);
    // Blocks here while the publish is running. The number is taken only after the call has
    // returned.
    race->subscription = zarn_pubsub_subscribe(race->pubsub, ignore, nullptr);
    race->subscribed = ++race->sequence;
    return 0;
}

TEST(PubSub, SubscribeDuringAPublishWaitsForItsEnd) {
    fw_test_run([] {
        Race race;
        race.pubsub = zarn_pubsub_alloc();
        race.body = zarn_thread_get_current_id();
        ZarnPubSubSubscription* slow = zarn_pubsub_subscribe(race.pubsub, slow_callback, &race);

        ZarnThread* publisher = zarn_thread_alloc_ex("Publisher", 2048, publish, &race);
        zarn_thread_start(publisher);
        // Makes sure the publish is under way before the subscriber starts. Otherwise the
        // subscription could go through first and nothing would be tested.
        ASSERT_EQ(zarn_thread_flags_wait(1, ZarnFlagWaitAny, 5000), 1U) << "callback entered";

        ZarnThread* subscriber = zarn_thread_alloc_ex("Subscriber", 2048, subscribe, &race);
        zarn_thread_start(subscriber);
        // Seeing the thread blocked rules out that subscribed is still 0 merely because the thread
        // has not run yet.
        ASSERT_TRUE(fw_test_wait_blocked(zarn_thread_get_id(subscriber)));
        EXPECT_EQ(race.subscribed, 0);

        // Lets the callback finish, which ends the publish and in turn releases the subscriber.
        // Joining both makes the results below final.
        zarn_thread_flags_set(zarn_thread_get_id(publisher), 1);
        zarn_thread_join(publisher);
        zarn_thread_join(subscriber);
        EXPECT_EQ(race.callback_end, 1);
        EXPECT_EQ(race.subscribed, 2);

        zarn_thread_free(publisher);
        zarn_thread_free(subscriber);
        // This handle was written by the subscriber thread, so it may be used only after the join.
        zarn_pubsub_unsubscribe(race.pubsub, race.subscription);
        zarn_pubsub_unsubscribe(race.pubsub, slow);
        zarn_pubsub_free(race.pubsub);
    });
}

TEST(PubSubDeath, MisuseStopsTheSystem) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*misuse)();
    };
    const Case cases[] = {
        {"free with a subscription",
            [] {
                ZarnPubSub* pubsub = zarn_pubsub_alloc();
                zarn_pubsub_subscribe(pubsub, ignore, nullptr);
                zarn_pubsub_free(pubsub);
            }},
        {"unsubscribe twice",
            [] {
                ZarnPubSub* pubsub = zarn_pubsub_alloc();
                ZarnPubSubSubscription* subscription = zarn_pubsub_subscribe(pubsub, ignore, nullptr);
                zarn_pubsub_unsubscribe(pubsub, subscription);
                zarn_pubsub_unsubscribe(pubsub, subscription);
            }},
    };
    for(const Case& test_case : cases) {
        // Each case runs in the death test's child process, so the object it leaves behind does
        // not reach the next case.
        EXPECT_DEATH(fw_test_run(test_case.misuse), "zarn_check failed") << test_case.what;
    }
}

} // namespace
