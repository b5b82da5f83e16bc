// Animations on the card: the manifest, meta files and frames, whole and damaged in every way
// that matters; a damaged animation is logged and refused, never half-loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/desktop/animations/animation_storage.h"
#include "applications/services/desktop/animations/animation_storage_i.h"
#include "storage_test_env.h"
#include "tests/support/fw_test.h"

namespace {

// Keys must stay in this order, since swapping two of them makes the file unreadable. The order
// list holds passive plus active frames, here 2 + 1 = 3 values. "Bubble slots" counts distinct
// slots, not bubbles: slot 1 appears twice, so three bubbles fill two slots.
const char* const kMeta =
    "Filetype: Korvex Animation\nVersion: 1\n"
    "Width: 8\nHeight: 4\nPassive frames: 2\nActive frames: 1\nFrames order: 0 1 2\n"
    "Active cycles: 1\nFrame rate: 2\nDuration: 30\nActive cooldown: 1\nBubble slots: 2\n"
    "Slot: 0\nX: 3\nY: 4\nText: Hi\\nthere\nAlignH: Left\nAlignV: Top\nStartFrame: 0\nEndFrame: 1\n"
    "Slot: 1\nX: 5\nY: 6\nText: Hey\nAlignH: Right\nAlignV: Center\nStartFrame: 2\nEndFrame: 2\n"
    "Slot: 1\nX: 7\nY: 8\nText: Bye\nAlignH: Center\nAlignV: Bottom\nStartFrame: 3\nEndFrame: 3\n";

// A raw stored frame of 8 x 4 pixels is 5 bytes: the block tag and four rows.
const std::string kFrame("\0\x81\x42\x24\x18", 5);

// Entries are self-contained blocks, so tests build a manifest by joining them. An entry counts as
// complete only with its keys through to the weight.
std::string manifest_entry(const std::string& name, int weight = 4) {
    return "Name: " + name + "\nMin butthurt: 0\nMax butthurt: 14\nMin level: 1\nMax level: 3\nWeight: " +
           std::to_string(weight) + "\n";
}

// Kept apart from the entries so that a test can put a different file type in front of an
// otherwise valid entry.
const std::string kManifestHeader = "Filetype: Korvex Animation Manifest\nVersion: 1\n";

// Only the first match changes, so a pattern must be long enough to hit the intended place: "Slot:
// 1\nX: 5" singles out the first of the two slot 1 blocks. A pattern that is not found fails the
// test, as the damage case would otherwise run on an undamaged text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if(at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class CardAnimations {
public:
    explicit CardAnimations(Storage* storage)
        : storage_(storage) {
        EXPECT_TRUE(storage_simply_remove_recursive(storage_, "/ext/tamby"));
        EXPECT_TRUE(storage_simply_mkdir(storage_, "/ext/tamby"));
    }
    ~CardAnimations() {
        EXPECT_TRUE(storage_simply_remove_recursive(storage_, "/ext/tamby"));
    }
    void manifest(const std::string& entries) {
        ASSERT_TRUE(storage_test_write_file(storage_, "/ext/tamby/manifest.txt", kManifestHeader + entries));
    }
    // The animation's folder anew: meta.txt and frame_0.bm .. frame_<frames - 1>.bm.
    void animation(const std::string& name, const std::string& meta, int frames = 3, const std::string& frame = kFrame) {
        const std::string dir = "/ext/tamby/" + name;
        ASSERT_TRUE(storage_simply_remove_recursive(storage_, dir.c_str()));
        ASSERT_TRUE(storage_simply_mkdir(storage_, dir.c_str()));
        ASSERT_TRUE(storage_test_write_file(storage_, (dir + "/meta.txt").c_str(), meta));
        for(int i = 0; i < frames; i++) {
            ASSERT_TRUE(storage_test_write_file(storage_, (dir + "/frame_" + std::to_string(i) + ".bm").c_str(), frame));
        }
    }

private:
    Storage* storage_;
};

TEST(AnimationStorage, LoadsACompleteAnimationFromTheCard) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        {
            CardAnimations card(storage);
            card.manifest(manifest_entry("Tiny_8x4"));
            card.animation("Tiny_8x4", kMeta);
            // Looking up by name already loads the meta file and frames, unlike filling a list, so
            // damage shows up here as a null result.
            StorageAnimation* animation = animation_storage_find_animation("Tiny_8x4");
            ASSERT_NE(animation, nullptr);
            EXPECT_TRUE(animation->external);
            EXPECT_STREQ(animation_storage_get_meta(animation)->name, "Tiny_8x4");
            EXPECT_EQ(animation_storage_get_meta(animation)->weight, 4);
            const BubbleAnimation* a = animation_storage_get_bubble_animation(animation);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->icon_animation.width, 8);
            EXPECT_EQ(a->icon_animation.height, 4);
            EXPECT_EQ(a->icon_animation.frame_count, 3);
            EXPECT_EQ(a->icon_animation.frame_rate, 2);
            // The length is given explicitly because the first stored byte is zero and would end a
            // C string at once. The frame is kept in its stored form, tag included.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->icon_animation.frames[2]), 5), kFrame);
            EXPECT_EQ(a->frame_sizes[1], 5u);
            EXPECT_EQ(a->passive_frames, 2);
            EXPECT_EQ(a->active_frames, 1);
            EXPECT_EQ(a->active_cycles, 1);
            EXPECT_EQ(a->duration, 30);
            EXPECT_EQ(a->active_cooldown, 1);
            EXPECT_EQ(std::vector<uint8_t>(a->frame_order, a->frame_order + 3), (std::vector<uint8_t>{0, 1, 2}));
            // Two sequences for three bubbles: the index is the slot number, and bubbles sharing a
            // slot are chained through next_bubble in file order.
            ASSERT_EQ(a->frame_bubble_sequences_count, 2);
            const FrameBubble* passive = a->frame_bubble_sequences[0];
            // The meta text holds a backslash followed by "n"; loading turns the pair into a real
            // line break.
            EXPECT_STREQ(passive->bubble.text, "Hi\nthere");
            EXPECT_EQ(passive->bubble.x, 3);
            EXPECT_EQ(passive->bubble.align_h, AlignLeft);
            EXPECT_EQ(passive->next_bubble, nullptr);
            const FrameBubble* active = a->frame_bubble_sequences[1];
            EXPECT_STREQ(active->bubble.text, "Hey");
            EXPECT_EQ(active->bubble.align_v, AlignCenter);
            ASSERT_NE(active->next_bubble, nullptr);
            EXPECT_STREQ(active->next_bubble->bubble.text, "Bye");
            EXPECT_EQ(active->next_bubble->start_frame, 3);
            // Takes the address of the pointer so that it can also clear it, which the next line
            // checks.
            animation_storage_free_storage_animation(&animation);
            EXPECT_EQ(animation, nullptr);
        }
        storage_test_close();
    });
}

// The frames value is the number of files written, which may differ from what the meta text
// announces. A null log means that only the refusal is checked, not a message.
struct DamageCase {
    const char* what;
    std::string meta;
    int frames;
    std::string frame;
    const char* log;
};

TEST(AnimationStorage, DamagedAnimationsAreRefusedWithTheirReason) {
    // One character over the limit of 100.
    const std::string long_text(101, 'x');
    // Each row damages one aspect of a good animation, so its message names the check that refused
    // it. The order value 3 comes with four frame files, so a missing file cannot be the cause.
    // The oversized frame has 6 bytes where 8 x 4 pixels allow 1 tag byte plus 4 rows of 1 byte.
    // With 254 active cycles the run is 2 + 1 * 254 = 256 frames, past the largest 8-bit value of
    // 255.
    const DamageCase cases[] = {
        {"one order value too many", replaced(kMeta, "Frames order: 0 1 2", "Frames order: 0 1 2 0"), 3, kFrame,
            "Error loading animation: frames order"},
        {"one order value too few", replaced(kMeta, "Frames order: 0 1 2", "Frames order: 0 1"), 3, kFrame,
            "Error loading animation: frames order"},
        {"order value beyond the frames", replaced(kMeta, "Frames order: 0 1 2", "Frames order: 0 1 3"), 4, kFrame,
            "Error loading animation: frames order"},
        {"a frame file missing", kMeta, 2, kFrame, "Load '/ext/tamby/Tiny_8x4/frame_2.bm' failed, 8x4"},
        {"a frame larger than its bitmap", kMeta, 3, kFrame + "!", "Filesize 6, max: 5 (width 8, height 4)"},
        {"fewer bubble slots than announced", replaced(kMeta, "Bubble slots: 2", "Bubble slots: 3"), 3, kFrame,
            "Failed to load animation bubbles"},
        {"more bubble slots than allowed", replaced(kMeta, "Bubble slots: 2", "Bubble slots: 21"), 3, kFrame,
            "Failed to load animation bubbles"},
        {"a slot number skipped", replaced(kMeta, "Slot: 1\nX: 5", "Slot: 2\nX: 5"), 3, kFrame,
            "Failed to load animation bubbles"},
        {"an unknown alignment", replaced(kMeta, "AlignH: Left", "AlignH: Middle"), 3, kFrame,
            "Failed to load animation bubbles"},
        {"a bubble text over 100 characters", replaced(kMeta, "Text: Hey", "Text: " + long_text), 3, kFrame,
            "Failed to load animation bubbles"},
        {"a picture wider than the screen", replaced(kMeta, "Width: 8", "Width: 200"), 3, kFrame,
            "Error loading animation: size"},
        {"active frames that never end", replaced(kMeta, "Active cycles: 1", "Active cycles: 0"), 3, kFrame,
            "Error loading animation: active cycles"},
        {"a frame counter that would wrap", replaced(kMeta, "Active cycles: 1", "Active cycles: 254"), 3, kFrame,
            "Error loading animation: active cycles"},
        {"no frames at all", replaced(replaced(kMeta, "Passive frames: 2", "Passive frames: 0"), "Active frames: 1",
             "Active frames: 0"), 3, kFrame, "Error loading animation: frames order"},
        {"another file type", replaced(kMeta, "Korvex Animation", "Korvex Anim"), 3, kFrame, nullptr},
        {"keys out of order", replaced(kMeta, "Width: 8\nHeight: 4", "Height: 4\nWidth: 8"), 3, kFrame, nullptr},
        {"cut off after the size", std::string(kMeta).substr(0, std::string(kMeta).find("Passive")), 3, kFrame, nullptr},
    };
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        {
            CardAnimations card(storage);
            // The manifest entry stays valid for all cases, so a refusal comes from the
            // animation's own folder.
            card.manifest(manifest_entry("Tiny_8x4"));
            for(const DamageCase& c : cases) {
                card.animation("Tiny_8x4", c.meta, c.frames, c.frame);
                // Created anew in each pass and after the files are written, so the count below
                // covers just this case's lookup.
                LogCapture log;
                StorageAnimation* animation = animation_storage_find_animation("Tiny_8x4");
                EXPECT_EQ(animation, nullptr) << c.what;
                // Reached only when a damaged animation was accepted; freeing it lets the
                // remaining cases run without leaking it.
                if(animation) animation_storage_free_storage_animation(&animation);
                if(c.log) {
                    // Exactly one match is required, so a reason that is reported twice fails as
                    // well.
                    EXPECT_EQ(log.count(c.log), 1u) << c.what << "\n" << log.text();
                }
            }
        }
        storage_test_close();
    });
}

// Returns the names in list order, copied into strings because the list is freed before the
// return.
std::vector<std::string> listed_names() {
    StorageAnimationList* list = storage_animation_list_alloc();
    animation_storage_fill_animation_list(list);
    std::vector<std::string> names;
    for(size_t i = 0; i < storage_animation_list_size(list); i++) {
        StorageAnimation* animation = storage_animation_list_get(list, i);
        names.push_back(animation_storage_get_meta(animation)->name);
        // Card entries must not have their frames loaded at this stage; built-in ones may already
        // point to their animation.
        EXPECT_TRUE(!animation->external || !animation->animation) << "candidates carry only their manifest entry";
    }
    storage_animation_list_free(list);
    return names;
}

TEST(AnimationStorage, ManifestListsCandidatesUpToTheFirstIncompleteEntry) {
    const std::vector<std::string> builtin = {"L1_Tv_128x47", "L1_BadBattery_128x47", "L1_NoSd_128x49"};
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        {
            CardAnimations card(storage);
            EXPECT_EQ(listed_names(), builtin) << "no manifest: the built-in ones";

            card.manifest(manifest_entry("First_8x4") + manifest_entry("../../int/Escape_8x4") +
                          manifest_entry("Second_8x4", 9) + "Name: Cut_8x4\nMin butthurt: 0\nMax butthurt: 14\n" +
                          manifest_entry("After_8x4"));
            std::vector<std::string> expected = {"First_8x4", "Second_8x4"};
            expected.insert(expected.end(), builtin.begin(), builtin.end());
            EXPECT_EQ(listed_names(), expected) << "a name leaving its folder is skipped; reading stops at the cut";

            card.manifest(manifest_entry("First_8x4") + manifest_entry("Heavy_8x4", 300) + manifest_entry("After_8x4"));
            expected = {"First_8x4"};
            expected.insert(expected.end(), builtin.begin(), builtin.end());
            EXPECT_EQ(listed_names(), expected) << "a number beyond a byte is refused, not cut to its low byte";

            ASSERT_TRUE(storage_test_write_file(storage, "/ext/tamby/manifest.txt",
                "Filetype: Something Else\nVersion: 1\n" + manifest_entry("First_8x4")));
            EXPECT_EQ(listed_names(), builtin) << "another file type is ignored";
        }
        storage_test_close();
    });
}

TEST(AnimationStorage, CandidateLoadsOnDemandAndBuiltinsComeFirstByName) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        {
            CardAnimations card(storage);
            // The second entry borrows a built-in name and has no folder on the card, for the
            // lookup further down.
            card.manifest(manifest_entry("Tiny_8x4") + manifest_entry("L1_Tv_128x47"));
            card.animation("Tiny_8x4", kMeta);
            StorageAnimationList* list = storage_animation_list_alloc();
            animation_storage_fill_animation_list(list);
            // Index 0 is the card entry, as those precede the built-in ones. Taking it out of the
            // list moves ownership to the test, so it outlives the list and has to be freed
            // separately.
            StorageAnimation* candidate = storage_animation_list_take(list, 0);
            storage_animation_list_free(list);
            ASSERT_EQ(candidate->animation, nullptr);
            // The first request for the frames reads them from the card; until then the candidate
            // holds only its manifest data.
            const BubbleAnimation* loaded = animation_storage_get_bubble_animation(candidate);
            ASSERT_NE(loaded, nullptr);
            EXPECT_EQ(loaded->icon_animation.frame_count, 3);
            animation_storage_free_storage_animation(&candidate);

            StorageAnimation* tv = animation_storage_find_animation("L1_Tv_128x47");
            ASSERT_NE(tv, nullptr);
            EXPECT_FALSE(tv->external) << "a card entry cannot shadow a built-in animation";
            // This built-in animation is not among the listed candidates, yet it can still be
            // found by name.
            EXPECT_NE(animation_storage_find_animation("L0_SdOk_128x51"), nullptr);
            // A name in neither the manifest nor the built-in set gives null.
            EXPECT_EQ(animation_storage_find_animation("Absent_8x4"), nullptr);
        }
        storage_test_close();
    });
}

} // namespace
