// SD card information: sizes in the largest fitting unit and the card's identity line, for cards of
// the sizes people carry.
#include <gtest/gtest.h>

#include <cstring>

#include "applications/settings/storage_settings/storage_settings_i.h"

namespace {

SDInfo card(uint32_t kb_total, uint32_t kb_free) {
    SDInfo info{};
    info.fs_type = FST_FAT32;
    strcpy(info.label, "KORVEX SD");
    info.kb_total = kb_total;
    info.kb_free = kb_free;
    info.manufacturer_id = 0x1B;
    memcpy(info.oem_id, "SM", 2);
    memcpy(info.product_name, "EB1QT", 5);
    info.product_revision_major = 3;
    info.product_revision_minor = 0;
    info.product_serial_number = 0xAB12;
    info.manufacturing_month = 7;
    info.manufacturing_year = 2021;
    return info;
}

TEST(StorageSettingsSdInfo, SizesInTheLargestFittingUnit) {
    struct Case {
        const char* name;
        uint32_t kb_total, kb_free;
        const char* sizes;
    };
    const Case cases[] = {
        {"32 GB card", 31166976, 31000000, "Total: 29 GiB\nFree: 29 GiB\n"},
        {"512 MB card", 499712, 1023, "Total: 488 MiB\nFree: 1023 KiB\n"},
        {"exactly 1 MiB and 1 GiB", 1024 * 1024, 1024, "Total: 1 GiB\nFree: 1 MiB\n"},
        {"full card", 250000, 0, "Total: 244 MiB\nFree: 0 KiB\n"},
    };
    ZarnString* text = zarn_string_alloc();
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SDInfo info = card(c.kb_total, c.kb_free);
        storage_settings_sd_info_text(text, &info);
        EXPECT_EQ(std::string(zarn_string_get_cstr(text)),
            std::string("Label: KORVEX SD\nType: FAT32\n") + c.sizes + "1BSM EB1QT v3.0\nSN:AB12 07/2021");
    }
    zarn_string_free(text);
}

TEST(StorageSettingsSdInfo, IdentityFieldsFilledToTheBrimStayInBounds) {
    SDInfo info = card(1000, 10);
    memset(info.oem_id, 'O', sizeof(info.oem_id));
    memset(info.product_name, 'P', sizeof(info.product_name));
    memset(info.label, 'L', sizeof(info.label) - 1);
    ZarnString* text = zarn_string_alloc();
    storage_settings_sd_info_text(text, &info);
    const std::string shown = zarn_string_get_cstr(text);
    EXPECT_NE(shown.find("1BOOO PPPPPP v3.0"), std::string::npos) << shown;
    zarn_string_free(text);
}

} // namespace
