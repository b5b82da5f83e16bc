// Composite storage operations: copy, rename, merge, migrate, recursive remove and free names.
#include <gtest/gtest.h>

#include <string>

#include "storage_test_env.h"
#include "tests/support/fw_test.h"

namespace {

// Runs a test body in the kernel with the card mounted. A failed ASSERT returns from the body
// alone, so the storage is still closed afterwards.
template <typename Body>
void with_storage(Body body) {
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        body(storage);
        storage_test_close();
    });
}

// /ext/tree: a.txt, sub/b.txt, sub/deeper/c.txt, empty/
void make_tree(Storage* storage, const std::string& root) {
    // Directories are made from the top down, since mkdir does not create missing parents. The
    // three files differ in length and content, so one that lands in the wrong place is noticed.
    ASSERT_EQ(storage_common_mkdir(storage, root.c_str()), FSE_OK);
    ASSERT_EQ(storage_common_mkdir(storage, (root + "/sub").c_str()), FSE_OK);
    ASSERT_EQ(storage_common_mkdir(storage, (root + "/sub/deeper").c_str()), FSE_OK);
    ASSERT_EQ(storage_common_mkdir(storage, (root + "/empty").c_str()), FSE_OK);
    ASSERT_TRUE(storage_test_write_file(storage, (root + "/a.txt").c_str(), "a"));
    ASSERT_TRUE(storage_test_write_file(storage, (root + "/sub/b.txt").c_str(), "bb"));
    ASSERT_TRUE(storage_test_write_file(storage, (root + "/sub/deeper/c.txt").c_str(), "ccc"));
}

void expect_tree(Storage* storage, const std::string& root) {
    EXPECT_EQ(storage_test_read_file(storage, (root + "/a.txt").c_str()), "a") << root;
    EXPECT_EQ(storage_test_read_file(storage, (root + "/sub/b.txt").c_str()), "bb") << root;
    EXPECT_EQ(storage_test_read_file(storage, (root + "/sub/deeper/c.txt").c_str()), "ccc") << root;
    // The empty directory has its own check because a walk that carried only files over would lose
    // it. Extra entries in the tree are not looked for.
    EXPECT_TRUE(storage_dir_exists(storage, (root + "/empty").c_str())) << root;
}

TEST(StorageComposite, CopyFilesAndTrees) {
    with_storage([](Storage* storage) {
        make_tree(storage, "/ext/tree");
        ASSERT_EQ(storage_common_copy(storage, "/ext/tree", "/ext/copy"), FSE_OK);
        expect_tree(storage, "/ext/copy");
        // The source is checked as well: a copy must leave it whole.
        expect_tree(storage, "/ext/tree");

        // An existing destination is refused, for directories as for files; joining two trees is
        // the job of merge.
        EXPECT_EQ(storage_common_copy(storage, "/ext/tree", "/ext/copy"), FSE_EXIST);
        EXPECT_EQ(storage_common_copy(storage, "/ext/tree/a.txt", "/ext/copy/a.txt"), FSE_EXIST);
        // Names ignore case, so "A.TXT" is the source file itself and counts as existing.
        EXPECT_EQ(storage_common_copy(storage, "/ext/tree/a.txt", "/ext/tree/A.TXT"), FSE_EXIST);
        EXPECT_EQ(storage_common_copy(storage, "/ext/nothing", "/ext/x"), FSE_NOT_EXIST);
        EXPECT_EQ(storage_common_copy(storage, "/ext/tree/a.txt", "/ext/no/dir/a.txt"), FSE_NOT_EXIST);

        // Into its own subtree the walk would never end.
        EXPECT_EQ(storage_common_copy(storage, "/ext/tree", "/ext/tree/sub/inner"), FSE_INVALID_NAME);
        // The refusal comes before anything is created, so no half-made copy is left inside the
        // source.
        EXPECT_FALSE(storage_common_exists(storage, "/ext/tree/sub/inner"));
    });
}

TEST(StorageComposite, RenameMovesAndKeepsData) {
    with_storage([](Storage* storage) {
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/old.txt", "payload"));
        ASSERT_EQ(storage_common_rename(storage, "/ext/old.txt", "/ext/new.txt"), FSE_OK);
        EXPECT_FALSE(storage_common_exists(storage, "/ext/old.txt"));
        EXPECT_EQ(storage_test_read_file(storage, "/ext/new.txt"), "payload");

        // Other spellings of the same name are the same file: nothing may be removed.
        for(const char* same : {"/ext/NEW.txt", "/ext//new.txt", "/ext/new.txt.", "/ext/new.txt/"}) {
            EXPECT_EQ(storage_common_rename(storage, "/ext/new.txt", same), FSE_OK) << same;
            // Read back after each spelling. A rename that cleared the target first would delete
            // the only copy here, and still might report success.
            EXPECT_EQ(storage_test_read_file(storage, "/ext/new.txt"), "payload") << same;
        }

        ASSERT_TRUE(storage_test_write_file(storage, "/ext/target.txt", "old target"));
        // Unlike copy, renaming a file onto another existing file replaces it.
        ASSERT_EQ(storage_common_rename(storage, "/ext/new.txt", "/ext/target.txt"), FSE_OK);
        EXPECT_EQ(storage_test_read_file(storage, "/ext/target.txt"), "payload");

        // A missing source gives an invalid name here, where copy answers that the file does not
        // exist.
        EXPECT_EQ(storage_common_rename(storage, "/ext/missing", "/ext/x"), FSE_INVALID_NAME);
    });
}

TEST(StorageComposite, RenameDirectories) {
    with_storage([](Storage* storage) {
        make_tree(storage, "/ext/tree");
        // A directory renamed to itself is refused, although the same request for a file succeeds.
        EXPECT_EQ(storage_common_rename(storage, "/ext/tree", "/ext/tree"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_rename(storage, "/ext/tree", "/ext/tree/sub/moved"), FSE_INVALID_NAME);
        // This target fails twice over: it lies inside the source and is an existing file. The
        // "/ext/plain" case below tests the second reason by itself.
        EXPECT_EQ(storage_common_rename(storage, "/ext/tree", "/ext/tree/a.txt"), FSE_INVALID_NAME);
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/plain", "x"));
        EXPECT_EQ(storage_common_rename(storage, "/ext/tree", "/ext/plain"), FSE_INVALID_NAME);
        // None of the refused renames may have moved or removed a part of the tree.
        expect_tree(storage, "/ext/tree");

        // One call carries the whole tree along, with the nested files and the empty directory.
        ASSERT_EQ(storage_common_rename(storage, "/ext/tree", "/ext/moved"), FSE_OK);
        expect_tree(storage, "/ext/moved");
        EXPECT_FALSE(storage_common_exists(storage, "/ext/tree"));
    });
}

TEST(StorageComposite, MergeFindsFreeNames) {
    with_storage([](Storage* storage) {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/dst"), FSE_OK);
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/dst/name.ext", "first"));
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/src.ext", "second"));
        // Merging the same file twice takes the next free number each time, placed before the
        // extension: name.ext is taken, so the first run writes name1.ext and the second
        // name2.ext.
        ASSERT_EQ(storage_common_merge(storage, "/ext/src.ext", "/ext/dst/name.ext"), FSE_OK);
        ASSERT_EQ(storage_common_merge(storage, "/ext/src.ext", "/ext/dst/name.ext"), FSE_OK);
        EXPECT_EQ(storage_test_read_file(storage, "/ext/dst/name.ext"), "first");
        EXPECT_EQ(storage_test_read_file(storage, "/ext/dst/name1.ext"), "second");
        EXPECT_EQ(storage_test_read_file(storage, "/ext/dst/name2.ext"), "second");
        // Merge copies and keeps its source; migrate, tested below, removes it.
        EXPECT_TRUE(storage_common_exists(storage, "/ext/src.ext"));

        make_tree(storage, "/ext/tree");
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/into"), FSE_OK);
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/into/a.txt", "mine"));
        // An existing directory is joined, and clashes are settled file by file: the a.txt already
        // there stays and the new one becomes a1.txt, while "sub" has no counterpart and keeps its
        // names.
        ASSERT_EQ(storage_common_merge(storage, "/ext/tree", "/ext/into"), FSE_OK);
        EXPECT_EQ(storage_test_read_file(storage, "/ext/into/a.txt"), "mine");
        EXPECT_EQ(storage_test_read_file(storage, "/ext/into/a1.txt"), "a");
        EXPECT_EQ(storage_test_read_file(storage, "/ext/into/sub/deeper/c.txt"), "ccc");
        // Refused for the same reason as a copy into its own subtree: the walk would keep finding
        // what it had just written.
        EXPECT_EQ(storage_common_merge(storage, "/ext/tree", "/ext/tree/sub"), FSE_INVALID_NAME);
    });
}

TEST(StorageComposite, MigrateMovesIntoTheDestination) {
    with_storage([](Storage* storage) {
        make_tree(storage, "/ext/legacy");
        ASSERT_EQ(storage_common_migrate(storage, "/ext/legacy", "/ext/current"), FSE_OK);
        expect_tree(storage, "/ext/current");
        EXPECT_FALSE(storage_common_exists(storage, "/ext/legacy"));
        // With the source already gone there is nothing to move, and that counts as success, so a
        // caller may repeat a migration without checking first.
        EXPECT_EQ(storage_common_migrate(storage, "/ext/legacy", "/ext/current"), FSE_OK);
    });
}

TEST(StorageComposite, RemoveRecursive) {
    with_storage([](Storage* storage) {
        make_tree(storage, "/ext/doomed");
        // The plain remove refuses a directory that still has entries; the recursive one has to
        // empty it first.
        EXPECT_EQ(storage_common_remove(storage, "/ext/doomed"), FSE_DENIED);
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/doomed"));
        EXPECT_FALSE(storage_common_exists(storage, "/ext/doomed"));
        // A path that does not exist is reported as success: what matters is that nothing is there
        // afterwards.
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/doomed"));

        make_tree(storage, "/ext/held");
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/held/sub/b.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        // An open file cannot be removed, so the walk fails. Only the held file is sure to remain;
        // the test makes no promise about its neighbours, which may already be gone.
        EXPECT_FALSE(storage_simply_remove_recursive(storage, "/ext/held"));
        storage_file_free(file);
        EXPECT_TRUE(storage_common_exists(storage, "/ext/held/sub/b.txt"));
    });
}

TEST(StorageComposite, NextFreeFilename) {
    with_storage([](Storage* storage) {
        ZarnString* name = zarn_string_alloc();
        storage_get_next_filename(storage, "/ext", "log", ".txt", name, 255);
        // The result is the bare name, without directory or extension, and no number is added
        // while the plain name is free.
        EXPECT_STREQ(zarn_string_get_cstr(name), "log");
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/log.txt", ""));
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/log1.txt", ""));
        storage_get_next_filename(storage, "/ext", "log", ".txt", name, 255);
        // "log" and "log1" are taken, so the count goes on to 2.
        EXPECT_STREQ(zarn_string_get_cstr(name), "log2");
        // With a limit of 3 the four characters of "log2" do not fit and the plain name comes
        // back, although that file exists. A caller with a short limit must not take the result as
        // free.
        storage_get_next_filename(storage, "/ext", "log", ".txt", name, 3);
        EXPECT_STREQ(zarn_string_get_cstr(name), "log");
        zarn_string_free(name);
    });
}

TEST(StorageComposite, CopyBetweenOpenFiles) {
    with_storage([](Storage* storage) {
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/from", "0123456789"));
        File* from = storage_file_alloc(storage);
        File* to = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(from, "/ext/from", FSAM_READ, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(storage_file_open(to, "/ext/to", FSAM_WRITE, FSOM_CREATE_NEW));
        // Starting at offset 2 leaves 8 of the 10 bytes to copy.
        ASSERT_TRUE(storage_file_seek(from, 2, true));
        EXPECT_TRUE(storage_file_copy_to_file(from, to, 5));
        // The first copy took "23456", so only "789" is left of the 5 bytes asked for. That is a
        // failure, yet the three bytes are written, as the content checked at the end shows.
        EXPECT_FALSE(storage_file_copy_to_file(from, to, 5));
        // Both handles are released before the file is read back, because opening a path that is
        // still open waits for it to be closed.
        storage_file_free(to);
        storage_file_free(from);
        EXPECT_EQ(storage_test_read_file(storage, "/ext/to"), "23456789");
    });
}

} // namespace
