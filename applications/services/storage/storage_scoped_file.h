// A storage handle owned by one C++ scope: allocated with it and freed at its end, which also
// closes whatever is still open, so no early return can leak the handle.
#pragma once

#include "applications/services/storage/storage.h"

class StorageScopedFile {
public:
    explicit StorageScopedFile(Storage* storage) : file_(storage_file_alloc(storage)) {}
    ~StorageScopedFile() {
        storage_file_free(file_);
    }
    StorageScopedFile(const StorageScopedFile&) = delete;
    StorageScopedFile& operator=(const StorageScopedFile&) = delete;

    File* get() const {
        return file_;
    }

private:
    File* file_;
};
