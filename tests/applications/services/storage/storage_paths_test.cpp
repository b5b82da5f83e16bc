// Storage paths: prefixes, aliases and the names the service refuses.
#include <gtest/gtest.h>

#include "storage_test_env.h"
#include "tests/support/fw_test.h"

namespace {

TEST(StoragePaths, IntIsAFolderOnTheCard) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        ASSERT_TRUE(storage_test_write_file(storage, "/int/t", "hello"));
        EXPECT_EQ(storage_test_read_file(storage, "/ext/.int/t"), "hello");
        storage_test_close();
    });
}

} // namespace
