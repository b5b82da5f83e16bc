// Pairing store over the saved-structure helpers. The bonding area is the co-processor's: it is read
// and written only while holding the inter-core semaphore.
#include "bt_keys_storage.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bt_legacy_keys.h"
#include "lib/toolbox/saved_struct.h"
#include "targets/zarn_hal/zarn_hal_bt.h"
#include "targets/zarn_hal/zarn_hal_random.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/zarn_string.h"

#define TAG "BtKeyStorage"

namespace {

constexpr uint8_t kMagic = 0x18;
constexpr uint8_t kVersion = 1;
constexpr size_t kRootKeysSize = sizeof(GapRootSecurityKeys);
static_assert(kRootKeysSize == 32, "ERK then IRK, 16 bytes each");

struct SramHeld {
    SramHeld() {
        zarn_hal_bt_nvm_sram_sem_acquire();
    }
    ~SramHeld() {
        zarn_hal_bt_nvm_sram_sem_release();
    }
};

} // namespace

struct BtKeysStorage {
    uint8_t* nvm_sram_buff;
    uint16_t nvm_sram_buff_size;
    uint16_t current_size;
    ZarnString* file_path;
    GapRootSecurityKeys root_keys;
};

namespace {

bool validate(BtKeysStorage* instance, uint8_t* version, size_t* payload_size) {
    const char* path = zarn_string_get_cstr(instance->file_path);
    uint8_t magic = 0;
    if(!saved_struct_get_metadata(path, &magic, version, payload_size)) {
        ZARN_LOG_W(TAG, "Failed to get metadata");
        return false;
    }
    if(magic != kMagic) {
        ZARN_LOG_W(TAG, "File magic mismatch");
        return false;
    }
    if(*version > kVersion) {
        ZARN_LOG_E(TAG, "File version %d is newer than supported version %d", *version, kVersion);
        return false;
    }
    return true;
}

// The file's payload as stored (version and size already validated).
bool read_payload(BtKeysStorage* instance, uint8_t version, size_t size, std::vector<uint8_t>& payload) {
    payload.assign(size, 0);
    return size > 0 && saved_struct_load(zarn_string_get_cstr(instance->file_path), payload.data(), size, kMagic, version);
}

} // namespace

BtKeysStorage* bt_keys_storage_alloc(const char* keys_storage_path) {
    zarn_check(keys_storage_path);
    auto* instance = static_cast<BtKeysStorage*>(malloc(sizeof(BtKeysStorage)));
    instance->file_path = zarn_string_alloc_set_str(keys_storage_path);
    bt_keys_storage_reset(instance);
    return instance;
}

void bt_keys_storage_free(BtKeysStorage* instance) {
    zarn_check(instance);
    memset(&instance->root_keys, 0, sizeof(instance->root_keys));
    zarn_string_free(instance->file_path);
    free(instance);
}

void bt_keys_storage_set_file_path(BtKeysStorage* instance, const char* path) {
    zarn_check(instance && path);
    zarn_string_set_str(instance->file_path, path);
}

void bt_keys_storage_set_ram_params(BtKeysStorage* instance, uint8_t* buff, uint16_t size) {
    zarn_check(instance && buff);
    instance->nvm_sram_buff = buff;
    instance->nvm_sram_buff_size = size;
}

const GapRootSecurityKeys* bt_keys_storage_get_root_keys(BtKeysStorage* instance) {
    zarn_check(instance);
    return &instance->root_keys;
}

void bt_keys_storage_reset(BtKeysStorage* instance) {
    zarn_hal_random_fill_buf(instance->root_keys.erk, sizeof(instance->root_keys.erk));
    zarn_hal_random_fill_buf(instance->root_keys.irk, sizeof(instance->root_keys.irk));
    instance->current_size = 0;
}

bool bt_keys_storage_is_missing(BtKeysStorage* instance) {
    zarn_check(instance);
    size_t payload_size = 0;
    const char* path = zarn_string_get_cstr(instance->file_path);
    return !saved_struct_get_metadata(path, nullptr, nullptr, &payload_size) || payload_size == 0;
}

bool bt_keys_storage_is_changed(BtKeysStorage* instance) {
    zarn_check(instance);
    uint8_t version = 0;
    size_t payload_size = 0;
    if(bt_keys_storage_is_missing(instance)) {
        ZARN_LOG_W(TAG, "Missing or empty file");
        return true;
    }
    if(!validate(instance, &version, &payload_size)) {
        ZARN_LOG_W(TAG, "Invalid or corrupted file");
        return true;
    }
    if(version == 0) return true;
    std::vector<uint8_t> payload;
    if(!read_payload(instance, version, payload_size, payload)) {
        ZARN_LOG_E(TAG, "Failed to load file");
        return false;
    }
    if(payload_size != kRootKeysSize + instance->current_size) {
        ZARN_LOG_D(TAG, "NVRAM sz mismatch (v1)");
        return true;
    }
    SramHeld held;
    return memcmp(payload.data() + kRootKeysSize, instance->nvm_sram_buff, instance->current_size) != 0;
}

bool bt_keys_storage_load(BtKeysStorage* instance) {
    zarn_check(instance && instance->nvm_sram_buff);
    uint8_t version = 0;
    size_t payload_size = 0;
    if(!validate(instance, &version, &payload_size)) {
        ZARN_LOG_E(TAG, "Invalid or corrupted file");
        return false;
    }
    std::vector<uint8_t> payload;
    if(!read_payload(instance, version, payload_size, payload)) {
        ZARN_LOG_E(TAG, "Failed to load");
        return false;
    }
    if(version == 1) {
        if(payload_size < kRootKeysSize) {
            ZARN_LOG_E(TAG, "Failed to load");
            return false;
        }
        const size_t pairing_size = payload_size - kRootKeysSize;
        if(pairing_size > instance->nvm_sram_buff_size) {
            ZARN_LOG_E(TAG, "BLE data too large for SRAM buffer");
            return false;
        }
        memcpy(&instance->root_keys, payload.data(), kRootKeysSize);
        {
            SramHeld held;
            memcpy(instance->nvm_sram_buff, payload.data() + kRootKeysSize, pairing_size);
        }
        instance->current_size = uint16_t(pairing_size);
        return true;
    }
    ZARN_LOG_I(TAG, "Loaded v0, upgrading to v1");
    if(payload_size > instance->nvm_sram_buff_size) {
        ZARN_LOG_E(TAG, "Pairing too large");
        return false;
    }
    memcpy(instance->root_keys.erk, gap_legacy_erk, sizeof(gap_legacy_erk));
    memcpy(instance->root_keys.irk, gap_legacy_irk, sizeof(gap_legacy_irk));
    {
        SramHeld held;
        memcpy(instance->nvm_sram_buff, payload.data(), payload_size);
    }
    instance->current_size = uint16_t(payload_size);
    if(bt_keys_storage_save(instance)) {
        ZARN_LOG_I(TAG, "Upgraded to v1");
    } else {
        ZARN_LOG_W(TAG, "Upgrade to v1 failed");
    }
    return true;
}

bool bt_keys_storage_update(BtKeysStorage* instance, uint8_t* start_addr, uint32_t size) {
    zarn_check(instance && instance->nvm_sram_buff);
    ZARN_LOG_I(TAG, "Base address: %p. Start update address: %p. Size changed: %lu",
        static_cast<void*>(instance->nvm_sram_buff), static_cast<void*>(start_addr), static_cast<unsigned long>(size));
    // Both ends must lie inside the area, or a later save would read past it.
    if(start_addr < instance->nvm_sram_buff ||
       uint64_t(start_addr - instance->nvm_sram_buff) + size > instance->nvm_sram_buff_size) {
        ZARN_LOG_E(TAG, "NVM RAM buffer overflow");
        return false;
    }
    instance->current_size = uint16_t((start_addr - instance->nvm_sram_buff) + size);
    if(!bt_keys_storage_save(instance)) {
        ZARN_LOG_E(TAG, "Failed to update key storage");
        return false;
    }
    return true;
}

bool bt_keys_storage_save(BtKeysStorage* instance) {
    zarn_check(instance && instance->nvm_sram_buff);
    std::vector<uint8_t> payload(kRootKeysSize + instance->current_size);
    memcpy(payload.data(), &instance->root_keys, kRootKeysSize);
    {
        SramHeld held;
        memcpy(payload.data() + kRootKeysSize, instance->nvm_sram_buff, instance->current_size);
    }
    const bool saved = saved_struct_save(
        zarn_string_get_cstr(instance->file_path), payload.data(), payload.size(), kMagic, kVersion);
    memset(payload.data(), 0, payload.size());
    return saved;
}

bool bt_keys_storage_delete(BtKeysStorage* instance) {
    zarn_check(instance);
    const bool was_active = zarn_hal_bt_is_active();
    zarn_hal_bt_stop_advertising();
    zarn_hal_bt_clear_white_list();
    ZARN_LOG_I(TAG, "Root keys regen");
    bt_keys_storage_reset(instance);
    const bool saved = bt_keys_storage_save(instance);
    if(!saved) ZARN_LOG_E(TAG, "Save after delete failed");
    if(was_active) zarn_hal_bt_start_advertising();
    return saved;
}
