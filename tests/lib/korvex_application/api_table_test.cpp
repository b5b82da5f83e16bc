// Export tables: the name hash, the generated firmware table and its resolver, composites.
#include <gtest/gtest.h>

#include <new>

#include "applications/services/gui/canvas.h"
#include "applications/services/notification/notification_messages.h"
#include "lib/korvex_application/composite_resolver.h"
#include "lib/korvex_application/firmware_api.h"
#include "lib/korvex_application/plugin_manager.h"
#include "storage_test_env.h"
#include "targets/zarn_hal/zarn_hal_info.h"
#include "tests/support/fw_test.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

namespace {

bool resolve(const ElfApiInterface* interface, const char* name, ElfAddr* address) {
    return interface->resolver_callback(interface, elf_symbolname_hash(name), address);
}

TEST(ApiTable, NameHash) {
    EXPECT_EQ(elf_symbolname_hash(""), 5381u);
    EXPECT_EQ(elf_symbolname_hash("a"), 177670u);
    EXPECT_EQ(elf_symbolname_hash("ab"), 177670u * 33 + 'b');
    // Wraps at 32 bits.
    EXPECT_EQ(elf_symbolname_hash("zarn_record_open"), 0xC4B74F0Fu);
}

TEST(ApiTable, SortedWithoutTwoAlikeAtTheFirmwareVersion) {
    ASSERT_GT(elf_api_table_count, 0u);
    for(size_t i = 1; i < elf_api_table_count; i++) {
        ASSERT_LT(elf_api_table[i - 1].hash, elf_api_table[i].hash) << i;
    }
    uint16_t major = 0;
    uint16_t minor = 0;
    zarn_hal_info_get_api_version(&major, &minor);
    EXPECT_EQ(firmware_api_interface->api_version_major, 88);
    EXPECT_EQ(firmware_api_interface->api_version_minor, 4);
    EXPECT_EQ(major, firmware_api_interface->api_version_major);
    EXPECT_EQ(minor, firmware_api_interface->api_version_minor);
}

TEST(ApiTable, ResolvesExportedNamesToTheirAddresses) {
    struct Case {
        const char* name;
        const void* address;
    };
    const Case cases[] = {
        {"zarn_record_open", reinterpret_cast<const void*>(&zarn_record_open)},
        {"canvas_draw_str", reinterpret_cast<const void*>(&canvas_draw_str)},
        {"sequence_success", &sequence_success},
        {"plugin_manager_alloc", reinterpret_cast<const void*>(&plugin_manager_alloc)},
        {"storage_file_open", reinterpret_cast<const void*>(&storage_file_open)},
        {"memcpy", reinterpret_cast<const void*>(&memcpy)},
        {"printf", reinterpret_cast<const void*>(&printf)},
        {"_Znwm", reinterpret_cast<const void*>(static_cast<void* (*)(std::size_t)>(&::operator new))},
    };
    for(const Case& c : cases) {
        ElfAddr address = 0;
        ASSERT_TRUE(resolve(firmware_api_interface, c.name, &address)) << c.name;
        EXPECT_EQ(address, reinterpret_cast<ElfAddr>(c.address)) << c.name;
    }
}

TEST(ApiTable, KeepsOutThePinAndUnknownNames) {
    ElfAddr address = 0;
    EXPECT_FALSE(resolve(firmware_api_interface, "zarn_hal_rtc_get_pin_value", &address));
    EXPECT_FALSE(resolve(firmware_api_interface, "no_such_fn", &address));
    EXPECT_FALSE(resolve(firmware_api_interface, "", &address));
}

TEST(ApiTable, AHashBetweenTwoEntriesIsNotFoundAndLogged) {
    size_t gap = 1;
    while(gap < elf_api_table_count && elf_api_table[gap].hash - elf_api_table[gap - 1].hash < 2) gap++;
    ASSERT_LT(gap, elf_api_table_count);
    const uint32_t between = elf_api_table[gap - 1].hash + 1;
    fw_test_run([between] {
        const ZarnLogLevel level = zarn_log_get_level();
        zarn_log_set_level(ZarnLogLevelTrace);
        LogCapture log;
        ElfAddr address = 0;
        EXPECT_FALSE(firmware_api_interface->resolver_callback(firmware_api_interface, between, &address));
        const uint32_t beyond = 0xFFFFFFFFu;
        if(elf_api_table[elf_api_table_count - 1].hash != beyond) {
            EXPECT_FALSE(firmware_api_interface->resolver_callback(firmware_api_interface, beyond, &address));
        }
        zarn_log_set_level(level);
        char expected[64];
        snprintf(expected, sizeof(expected), "Can't find symbol with hash %x", between);
        EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
    });
}

int application_own_open(const char*) {
    return 42;
}

TEST(CompositeResolver, ApplicationSymbolsFirstThenTheFirmwares) {
    const char* own_name = "zarn_record_open";
    const char* app_only = "test_application_helper";
    sym_entry own[] = {
        {elf_symbolname_hash(own_name), reinterpret_cast<ElfAddr>(&application_own_open)},
        {elf_symbolname_hash(app_only), 0x1234},
    };
    if(own[0].hash > own[1].hash) std::swap(own[0], own[1]);
    const HashtableApiInterface application = {{0, 0, elf_resolve_from_hashtable}, own, own + 2};

    CompositeApiResolver* resolver = composite_api_resolver_alloc();
    const ElfApiInterface* interface = composite_api_resolver_get(resolver);
    EXPECT_EQ(interface->api_version_major, 0);
    ElfAddr address = 0;
    EXPECT_FALSE(resolve(interface, own_name, &address)) << "nothing added yet";

    composite_api_resolver_add(resolver, firmware_api_interface);
    composite_api_resolver_add(resolver, &application.interface);
    EXPECT_EQ(interface->api_version_major, 88);
    EXPECT_EQ(interface->api_version_minor, 4);

    ASSERT_TRUE(resolve(interface, own_name, &address));
    EXPECT_EQ(address, reinterpret_cast<ElfAddr>(&application_own_open));
    ASSERT_TRUE(resolve(interface, app_only, &address));
    EXPECT_EQ(address, 0x1234u);
    ASSERT_TRUE(resolve(interface, "canvas_draw_str", &address));
    EXPECT_EQ(address, reinterpret_cast<ElfAddr>(&canvas_draw_str));
    EXPECT_FALSE(resolve(interface, "no_such_fn", &address));
    composite_api_resolver_free(resolver);
}

} // namespace
