// The "input" command: dumps the key events as they are published, or publishes one.
#include <cstdio>

#include "input_i.h"
#include "lib/toolbox/cli/args.h"
#include "zarn/core/message_queue.h"

namespace {

// The first word of the arguments chooses between watching and injecting key events, and both work
// on the one pubsub that arrives as the command's context. Watching goes through a message queue:
// the subscription callback fills it in the publisher's thread, while the command's own thread
// empties it and prints. Injecting looks two words up in constant tables and publishes a single
// event built from the matching rows. Any other first word, or none, prints the usage.
constexpr uint32_t kDumpQueueSize = 8;
// Longest wait for one event, in ticks. It bounds how long the loop in dump can go without looking
// for CTRL+C or a broken pipe while no key is touched.
constexpr uint32_t kDumpPollTicks = 100;

struct NamedKey {
    const char* name;
    InputKey key;
};

constexpr NamedKey kSendKeys[] = {
    {"up", InputKeyUp},
    {"down", InputKeyDown},
    {"left", InputKeyLeft},
    {"right", InputKeyRight},
    {"ok", InputKeyOk},
    {"back", InputKeyBack},
};

struct NamedType {
    const char* name;
    InputType type;
};

// Repeat has no row, so `input send ok repeat` finds no type and gets the usage text.
constexpr NamedType kSendTypes[] = {
    {"press", InputTypePress},
    {"release", InputTypeRelease},
    {"short", InputTypeShort},
    {"long", InputTypeLong},
};

void print_usage() {
    printf("Usage:\r\n");
    printf("input <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    printf("\tdump\t\t\t - dump input events\r\n");
    printf("\tsend <key> <type>\t - send input event\r\n");
}

void print_send_usage() {
    printf("Invalid arguments. Usage:\r\n");
    printf("\tinput send <key> <type>\r\n");
    printf("\t\t <key>\t - one of 'up', 'down', 'left', 'right', 'back', 'ok'\r\n");
    printf("\t\t <type>\t - one of 'press', 'release', 'short', 'long'\r\n");
}

// Runs in the publisher's thread (the input thread or the timer thread): an event that finds the
// queue full is dropped, so a terminal that stops reading never stalls the keys or the timers.
void dump_callback(const void* message, void* context) {
    (void)zarn_message_queue_put(static_cast<ZarnMessageQueue*>(context), message, 0);
}

void dump(PipeSide* pipe, ZarnPubSub* event_pubsub) {
    // Allocated before subscribing, because the callback receives the queue as its context and may
    // run as soon as the subscription exists.
    ZarnMessageQueue* queue = zarn_message_queue_alloc(kDumpQueueSize, sizeof(InputEvent));
    ZarnPubSubSubscription* subscription = zarn_pubsub_subscribe(event_pubsub, dump_callback, queue);
    printf("Press CTRL+C to stop\r\n");
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        InputEvent event;
        if(zarn_message_queue_get(queue, &event, kDumpPollTicks) == ZarnStatusOk) {
            printf("key: %s type: %s\r\n", input_get_key_name(event.key), input_get_type_name(event.type));
        }
    }
    // The subscription has to go first: an event published after the queue was freed would make
    // the callback write to freed memory.
    zarn_pubsub_unsubscribe(event_pubsub, subscription);
    zarn_message_queue_free(queue);
}

// The array reference lets the compiler deduce the row count, so one search serves both tables.
// The result points into the constant table, not at `word`, and is null when no name matches
// exactly.
template <typename Named, size_t count>
const Named* find_named(const Named (&table)[count], ZarnString* word) {
    for(const Named& entry : table) {
        if(zarn_string_equal_str(word, entry.name)) return &entry;
    }
    return nullptr;
}

void send(ZarnString* args, ZarnPubSub* event_pubsub) {
    ZarnString* word = zarn_string_alloc();
    // The two reads must stay in this order, since each takes the next word off `args`. Reusing
    // `word` for the type does not disturb `key`, which points at a table row.
    const NamedKey* key = args_read_string_and_trim(args, word) ? find_named(kSendKeys, word) : nullptr;
    const NamedType* type = args_read_string_and_trim(args, word) ? find_named(kSendTypes, word) : nullptr;
    zarn_string_free(word);
    if(!key || !type) {
        print_send_usage();
        return;
    }
    // Zeroed first, so the sequence counter stays 0 and, with the CLI source set, the whole
    // sequence word is 2. Nothing here follows a press with its release; that takes a second
    // command.
    InputEvent event{};
    event.sequence_source = InputSequenceSourceCli;
    event.key = key->key;
    event.type = type->type;
    zarn_pubsub_publish(event_pubsub, &event);
}

} // namespace

void input_cli(PipeSide* pipe, ZarnString* args, void* context) {
    ZarnPubSub* event_pubsub = static_cast<ZarnPubSub*>(context);
    ZarnString* cmd = zarn_string_alloc();
    const bool has_cmd = args_read_string_and_trim(args, cmd);
    if(has_cmd && zarn_string_equal_str(cmd, "dump")) {
        dump(pipe, event_pubsub);
    } else if(has_cmd && zarn_string_equal_str(cmd, "send")) {
        send(args, event_pubsub);
    } else {
        print_usage();
    }
    zarn_string_free(cmd);
}
