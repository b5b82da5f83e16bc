// File browser tests: the card folders, written on first use.
#include "file_browser_test_env.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "storage_test_env.h"

namespace {

// Writes the folders that the browser tests list and supplies the names expected from the largest
// one. The first call for the card creates everything, later calls only open the storage. Files
// and expected names come from the same count and name helper, so they change together; the tests
// also carry totals derived from 130 files.
constexpr int kManyFiles = 130;

std::string many_file(int index) {
    char name[16];
    snprintf(name, sizeof(name), "f%03d.txt", index);
    return name;
}

void make_folder(Storage* storage, const char* path) {
    const FS_Error made = storage_common_mkdir(storage, path);
    // A folder left on the card by an earlier run is accepted.
    ASSERT_TRUE(made == FSE_OK || made == FSE_EXIST) << path;
}

void write(Storage* storage, const std::string& path) {
    ASSERT_TRUE(storage_test_write_file(storage, path.c_str(), "x")) << path;
}

void make_card(Storage* storage) {
    // Parents stand before their children, and the tests expect entries in the order they are made
    // here.
    for(const char* folder : {"/ext/browse", "/ext/browse/many", "/ext/browse/many/sub", "/ext/browse/few", "/ext/browse/few/dir",
            "/ext/browse/empty"}) {
        make_folder(storage, folder);
    }
    for(int i = 0; i < kManyFiles; i++) write(storage, "/ext/browse/many/" + many_file(i));
    write(storage, "/ext/browse/many/other.dat");
    write(storage, "/ext/browse/many/.hidden.txt");
    make_folder(storage, "/ext/browse/many/assets");
    write(storage, "/ext/browse/many/assets/a.txt");
    for(const char* file : {"beta.txt", "alpha.js", "readme.md"}) write(storage, std::string("/ext/browse/few/") + file);
}

} // namespace

Storage* file_browser_test_card() {
    static bool made = false;
    Storage* storage = storage_test_open();
    if(!made) {
        made = true;
        make_card(storage);
    }
    return storage;
}

std::vector<std::string> file_browser_test_many_listed() {
    // "sub" leads because it is made before the files.
    std::vector<std::string> names = {"sub"};
    for(int i = 0; i < kManyFiles; i++) names.push_back(many_file(i));
    return names;
}
