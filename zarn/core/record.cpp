// Record registry: one mutex-guarded dictionary from names to published objects and their holders.
#include "zarn/core/record.h"

#include <string>
#include <unordered_map>

#include "zarn/core/check.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/mutex.h"

namespace {

constexpr uint32_t kRecordReady = 1U << 0;

struct ZarnRecordData {
    ZarnEventFlag* flags;
    void* data;
    size_t holders_count;
};

struct ZarnRecord {
    ZarnMutex* mutex;
    // Node-based: an entry stays where it is while others are added, so waiters can keep a pointer.
    std::unordered_map<std::string, ZarnRecordData> records;
};

ZarnRecord* zarn_record = nullptr;

void check_call(const char* name) {
    zarn_check(zarn_record);
    zarn_check(name);
}

ZarnRecordData& get_or_create(const char* name) {
    auto [entry, created] = zarn_record->records.try_emplace(name, ZarnRecordData{});
    if(created) {
        entry->second.flags = zarn_event_flag_alloc();
    }
    return entry->second;
}

ZarnRecordData& find_existing(const char* name) {
    auto entry = zarn_record->records.find(name);
    zarn_check(entry != zarn_record->records.end());
    return entry->second;
}

} // namespace

void zarn_record_init(void) {
    zarn_check(zarn_record == nullptr);
    zarn_record = new ZarnRecord{zarn_mutex_alloc(ZarnMutexTypeNormal), {}};
}

bool zarn_record_exists(const char* name) {
    check_call(name);
    ZarnMutexGuard lock(zarn_record->mutex);
    return zarn_record->records.count(name) != 0;
}

void zarn_record_create(const char* name, void* data) {
    check_call(name);
    zarn_check(data);
    ZarnMutexGuard lock(zarn_record->mutex);
    ZarnRecordData& record = get_or_create(name);
    zarn_check(record.data == nullptr);
    record.data = data;
    zarn_event_flag_set(record.flags, kRecordReady);
}

void* zarn_record_open(const char* name) {
    check_call(name);
    ZarnRecordData* record = nullptr;
    {
        ZarnMutexGuard lock(zarn_record->mutex);
        record = &get_or_create(name);
        record->holders_count++;
    }
    // Waiting outside the lock lets the owner create the record meanwhile; the flag is never cleared.
    const uint32_t flags =
        zarn_event_flag_wait(record->flags, kRecordReady, ZarnFlagWaitAny | ZarnFlagNoClear, ZarnWaitForever);
    zarn_check((flags & ZarnFlagError) == 0 && (flags & kRecordReady));
    return record->data;
}

void zarn_record_close(const char* name) {
    check_call(name);
    ZarnMutexGuard lock(zarn_record->mutex);
    ZarnRecordData& record = find_existing(name);
    // A close without a matching open would wrap the count and keep the record undestroyable.
    zarn_check(record.holders_count > 0);
    record.holders_count--;
}

bool zarn_record_destroy(const char* name) {
    check_call(name);
    ZarnMutexGuard lock(zarn_record->mutex);
    ZarnRecordData& record = find_existing(name);
    if(record.holders_count != 0) {
        return false;
    }
    zarn_event_flag_free(record.flags);
    zarn_record->records.erase(name);
    return true;
}
