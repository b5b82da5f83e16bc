// Settings file image: the byte layout, refused sizes and versions, and stored values brought into
// the range the service computes with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "applications/services/notification/notification_settings_image.h"

namespace {

// Checks the settings image encoder and decoder against literal bytes and against each other.
// image_of encodes a settings object into a buffer of exactly the image size, and put overwrites
// one value inside such an image. Most tests take the image of the default settings, alter one
// field or the length, decode it and compare both the result code and the stored values. No state
// is shared, so the tests can run in any order.
std::vector<uint8_t> image_of(const NotificationSettings& settings) {
    std::vector<uint8_t> bytes(NOTIFICATION_SETTINGS_IMAGE_SIZE);
    notification_settings_image_encode(&settings, bytes.data());
    return bytes;
}

// The type of value decides how many bytes are written, 4 for both float and uint32_t. Nothing
// checks the end of the vector, so offset plus that size must stay within the image.
template <typename T> void put(std::vector<uint8_t>& bytes, size_t offset, T value) {
    memcpy(bytes.data() + offset, &value, sizeof(value));
}

TEST(NotificationSettingsImage, LayoutIsLittleEndianAtFixedOffsets) {
    NotificationSettings settings = notification_settings_default();
    settings.display_brightness = 0.5f;
    settings.led_brightness = 0.25f;
    settings.speaker_volume = 0.75f;
    settings.display_off_delay_ms = 0x000493E0; // 300000
    settings.contrast = -3;
    settings.vibro_on = true;
    // Fixes the offsets that later tests patch by number: floats at 4, 8 and 12, the delay at 16,
    // contrast at 20 and vibro at 21. Contrast is one signed byte, so -3 is stored as 256 - 3 =
    // 0xFD. The version is spelled out as 2, so raising it means changing this table too.
    const std::vector<uint8_t> expected = {
        0x02, 0x00, 0x00, 0x00, // version, filler
        0x00, 0x00, 0x00, 0x3F, // 0.5
        0x00, 0x00, 0x80, 0x3E, // 0.25
        0x00, 0x00, 0x40, 0x3F, // 0.75
        0xE0, 0x93, 0x04, 0x00, // 300000
        0xFD, 0x01, 0x00, 0x00, // -3, on, filler
    };
    EXPECT_EQ(image_of(settings), expected);
}

TEST(NotificationSettingsImage, RoundTripKeepsEveryField) {
    NotificationSettings settings = notification_settings_default();
    settings.display_brightness = 0.05f;
    settings.speaker_volume = 0.0f;
    settings.display_off_delay_ms = 1800000;
    settings.contrast = 8;
    settings.vibro_on = false;
    std::vector<uint8_t> bytes = image_of(settings);

    // Starting from zeros makes a non-zero field that decode failed to fill show up in the
    // comparisons.
    NotificationSettings decoded = {};
    ASSERT_EQ(notification_settings_image_decode(bytes.data(), bytes.size(), &decoded), NotificationSettingsImageOk);
    EXPECT_EQ(decoded.version, NOTIFICATION_SETTINGS_VERSION);
    EXPECT_EQ(decoded.display_brightness, settings.display_brightness);
    EXPECT_EQ(decoded.led_brightness, settings.led_brightness);
    EXPECT_EQ(decoded.speaker_volume, settings.speaker_volume);
    EXPECT_EQ(decoded.display_off_delay_ms, settings.display_off_delay_ms);
    EXPECT_EQ(decoded.contrast, settings.contrast);
    EXPECT_EQ(decoded.vibro_on, settings.vibro_on);
}

TEST(NotificationSettingsImage, ShortOrOtherVersionLeavesSettingsAlone) {
    const std::vector<uint8_t> valid = image_of(notification_settings_default());
    std::vector<uint8_t> version_1 = valid;
    version_1[0] = 1;
    std::vector<uint8_t> version_3 = valid;
    version_3[0] = 3;
    // 23 bytes is one less than the 24-byte image, the longest input that is still short. The
    // versions on either side of 2 are both refused, so a newer file is not read as if it were the
    // current one.
    const struct {
        std::vector<uint8_t> bytes;
        NotificationSettingsImageResult result;
    } cases[] = {
        {{}, NotificationSettingsImageShort},
        {std::vector<uint8_t>(valid.begin(), valid.begin() + 23), NotificationSettingsImageShort},
        {version_1, NotificationSettingsImageVersionMismatch},
        {version_3, NotificationSettingsImageVersionMismatch},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        NotificationSettings settings = {};
        // 1234 and the zero version act as marks: a decoder that copied fields before refusing the
        // image would overwrite them.
        settings.display_off_delay_ms = 1234;
        EXPECT_EQ(notification_settings_image_decode(c.bytes.data(), c.bytes.size(), &settings), c.result);
        EXPECT_EQ(settings.display_off_delay_ms, 1234u);
        EXPECT_EQ(settings.version, 0);
    }
}

TEST(NotificationSettingsImage, ExtraBytesAfterTheImageAreIgnored) {
    std::vector<uint8_t> bytes = image_of(notification_settings_default());
    // Makes the input 25 bytes long: the image size is a minimum, not an exact length.
    bytes.push_back(0xAA);
    NotificationSettings settings = {};
    EXPECT_EQ(notification_settings_image_decode(bytes.data(), bytes.size(), &settings), NotificationSettingsImageOk);
    EXPECT_EQ(settings.display_off_delay_ms, 30000u);
}

// A crafted or damaged card file must not reach float-to-byte conversions out of range or a timer
// period of 0 or "forever".
TEST(NotificationSettingsImage, OutOfRangeValuesAreBroughtIntoRange) {
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Offsets 4, 8 and 12 are display brightness, LED brightness and speaker volume. NaN is false
    // in every ordered comparison, so a clamp built only from less-than and greater-than can let
    // it through; here it must become 1.0. The 0.33 row shows that a value in range is kept bit
    // for bit.
    const struct {
        size_t offset;
        float stored;
        float expected;
    } floats[] = {
        {4, 1.5f, 1.0f},
        {4, -0.25f, 0.0f},
        {4, kNan, 1.0f},
        {8, kInf, 1.0f},
        {8, -kInf, 0.0f},
        {12, kNan, 1.0f},
        {12, 0.33f, 0.33f},
    };
    for(const auto& c : floats) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " stored " << c.stored);
        std::vector<uint8_t> bytes = image_of(notification_settings_default());
        put(bytes, c.offset, c.stored);
        NotificationSettings settings = {};
        ASSERT_EQ(notification_settings_image_decode(bytes.data(), bytes.size(), &settings), NotificationSettingsImageOk);
        float decoded = 0;
        // Uses the image offset on the struct itself, so the three floats must sit at the same
        // offsets in NotificationSettings as in the image. Reordering them in the struct breaks
        // this test even if the image stays the same.
        memcpy(&decoded, reinterpret_cast<const uint8_t*>(&settings) + c.offset, sizeof(decoded));
        EXPECT_EQ(decoded, c.expected);
    }

    // Both limits are stored as well as values beyond them: 1 and the maximum come back unchanged,
    // 0 rises to 1 and 0xFFFFFFFF falls to the maximum.
    const struct {
        uint32_t stored;
        uint32_t expected;
    } delays[] = {
        {0, 1},
        {1, 1},
        {0xFFFFFFFF, NOTIFICATION_SETTINGS_DELAY_MAX_MS},
        {NOTIFICATION_SETTINGS_DELAY_MAX_MS, NOTIFICATION_SETTINGS_DELAY_MAX_MS},
    };
    for(const auto& c : delays) {
        SCOPED_TRACE(c.stored);
        std::vector<uint8_t> bytes = image_of(notification_settings_default());
        put(bytes, 16, c.stored);
        NotificationSettings settings = {};
        ASSERT_EQ(notification_settings_image_decode(bytes.data(), bytes.size(), &settings), NotificationSettingsImageOk);
        EXPECT_EQ(settings.display_off_delay_ms, c.expected);
    }
}

TEST(NotificationSettingsImage, AnyNonZeroVibroByteReadsAsOn) {
    for(const uint8_t stored : {0x00, 0x01, 0x02, 0xFF}) {
        std::vector<uint8_t> bytes = image_of(notification_settings_default());
        bytes[21] = stored;
        NotificationSettings settings = {};
        ASSERT_EQ(notification_settings_image_decode(bytes.data(), bytes.size(), &settings), NotificationSettingsImageOk);
        EXPECT_EQ(settings.vibro_on, stored != 0) << int(stored);
        // Encoding again gives a plain 1: a stored 0xFF decodes to true and is written back as
        // 0x01.
        EXPECT_EQ(image_of(settings)[21], stored != 0 ? 1 : 0);
    }
}

} // namespace
