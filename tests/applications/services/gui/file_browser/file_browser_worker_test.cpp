// File browser worker on the board's card: counting with the long-load notice, windows of entries,
// a file given as the start path, missing folders, and the selection remembered across folders.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "applications/services/gui/modules/file_browser_worker.h"
#include "file_browser_test_env.h"
#include "storage_test_env.h"
#include "tests/support/fw_test.h"
#include "zarn/core/semaphore.h"

namespace {

// Drives the browser worker without a view and checks what it reports through its callbacks. The
// recorder stores each report under a mutex and then releases a semaphore, so a test makes a
// request and blocks until the matching report arrives, for at most this many ticks. Folder
// openings are queued and have to be taken one by one; an opening left untaken would be mistaken
// for the answer to the next request. Starting a run already consumes the openings caused by its
// own set-up.
constexpr uint32_t kWaitTicks = 5000;
// Passed as the selection of a refresh and expected back unchanged. It must differ from -1, which
// the worker reports for no selection, and from -99, which the recorder returns when nothing
// arrived.
constexpr int32_t kMarker = -7;

// file_idx is the entry to select, counted without a ". ." row, or -1 for none.
struct FolderOpened {
    uint32_t count;
    int32_t file_idx;
    bool is_root;
    bool operator==(const FolderOpened&) const = default;
};

// Lets a failed comparison print the folder in readable form.
std::ostream& operator<<(std::ostream& out, const FolderOpened& folder) {
    return out << "{" << folder.count << " items, idx " << folder.file_idx << (folder.is_root ? ", root}" : "}");
}

// The two vectors run in parallel: folders[i] tells whether paths[i] is a folder.
struct Window {
    uint32_t offset = 0;
    std::vector<std::string> paths;
    std::vector<bool> folders;
};

// What the worker reported; each folder and each finished window is also signalled.
class WorkerRecorder {
public:
    WorkerRecorder() : folder_signal_(zarn_semaphore_alloc(16, 0)), window_signal_(zarn_semaphore_alloc(16, 0)) {
    }
    ~WorkerRecorder() {
        zarn_semaphore_free(folder_signal_);
        zarn_semaphore_free(window_signal_);
    }

    void connect(BrowserWorker* worker) {
        // The context goes in before the callbacks, since each of them casts it to the recorder as
        // soon as it is called.
        file_browser_worker_set_callback_context(worker, this);
        file_browser_worker_set_folder_callback(worker, on_folder);
        file_browser_worker_set_list_callback(worker, on_list);
        file_browser_worker_set_item_callback(worker, on_item);
        file_browser_worker_set_long_load_callback(worker, on_long_load);
    }

    // The folder opened just before a refresh with `marker` as its selection, which is consumed too.
    FolderOpened folder_before(int32_t marker) {
        FolderOpened before{0, -99, false};
        // Keeps only the latest opening before the marker. Whether the queue holds start, repeat,
        // marker or just repeat, marker, the repeat is returned.
        for(FolderOpened opened = folder(); opened.file_idx != marker; opened = folder()) {
            // Nothing arrived in time; without this exit the loop would go on waiting for a marker
            // that may never come.
            if(opened.file_idx == -99) break;
            before = opened;
        }
        return before;
    }

    // The next folder opened.
    FolderOpened folder() {
        // A time-out is recorded as a failure but does not end the function, which must still
        // return a value; the empty queue then yields the -99 entry.
        EXPECT_EQ(zarn_semaphore_acquire(folder_signal_, kWaitTicks), ZarnStatusOk) << "no folder opened";
        std::lock_guard lock(mutex_);
        if(folders_.empty()) return {0, -99, false};
        const FolderOpened opened = folders_.front();
        folders_.erase(folders_.begin());
        return opened;
    }

    // The next window loaded.
    Window window() {
        EXPECT_EQ(zarn_semaphore_acquire(window_signal_, kWaitTicks), ZarnStatusOk) << "no window loaded";
        std::lock_guard lock(mutex_);
        // Only the latest finished window is kept, not a queue, so a test has to take each window
        // before it asks for the next.
        return done_window_;
    }

    int long_loads() {
        std::lock_guard lock(mutex_);
        return long_loads_;
    }

private:
    static void on_folder(void* context, uint32_t count, int32_t file_idx, bool is_root) {
        auto* self = static_cast<WorkerRecorder*>(context);
        {
            std::lock_guard lock(self->mutex_);
            self->folders_.push_back({count, file_idx, is_root});
        }
        // Released after the entry is stored, so a woken test finds it, and outside the lock, so
        // that test need not wait for the mutex.
        zarn_semaphore_release(self->folder_signal_);
    }
    static void on_list(void* context, uint32_t offset) {
        auto* self = static_cast<WorkerRecorder*>(context);
        std::lock_guard lock(self->mutex_);
        // Starts an empty window at the reported offset; the item calls that follow fill it.
        self->window_ = Window{offset, {}, {}};
    }
    static void on_item(void* context, ZarnString* path, bool is_folder, bool is_last) {
        auto* self = static_cast<WorkerRecorder*>(context);
        {
            std::lock_guard lock(self->mutex_);
            // An item call with is_last set carries no path. It only closes the window, so even an
            // empty window is signalled.
            if(!is_last) {
                EXPECT_NE(path, nullptr);
                self->window_.paths.push_back(zarn_string_get_cstr(path));
                self->window_.folders.push_back(is_folder);
                return;
            }
            EXPECT_EQ(path, nullptr);
            // Copied aside so that filling the next window does not disturb the one the test
            // reads.
            self->done_window_ = self->window_;
        }
        zarn_semaphore_release(self->window_signal_);
    }
    static void on_long_load(void* context) {
        auto* self = static_cast<WorkerRecorder*>(context);
        std::lock_guard lock(self->mutex_);
        self->long_loads_++;
    }

    std::mutex mutex_;
    std::vector<FolderOpened> folders_;
    Window window_;
    Window done_window_;
    int long_loads_ = 0;
    ZarnSemaphore* folder_signal_;
    ZarnSemaphore* window_signal_;
};

// A worker on `path` whose first folder has opened.
struct WorkerRun {
    // The destructor body frees the worker before the members are destroyed, so the recorder and
    // its semaphores outlast the worker that calls them.
    WorkerRecorder recorder;
    BrowserWorker* worker;
    FolderOpened first;

    WorkerRun(const char* path, const char* base_path, const char* filter) {
        ZarnString* start = zarn_string_alloc_set_str(path);
        worker = file_browser_worker_alloc(start, base_path, filter, true, true);
        zarn_string_free(start);
        recorder.connect(worker);
        // The first folder may have opened before the callbacks were connected: ask once more, then
        // refresh with a marker so that the opening asked for is the one before it.
        ZarnString* again = zarn_string_alloc_set_str(path);
        file_browser_worker_set_config(worker, again, filter, true, true);
        zarn_string_free(again);
        // Its report closes the set-up: once the marker has been taken, the next opening belongs
        // to the test's own request.
        file_browser_worker_folder_refresh(worker, kMarker);
        first = recorder.folder_before(kMarker);
    }
    ~WorkerRun() {
        file_browser_worker_free(worker);
    }
};

std::vector<std::string> with_folder(const std::string& folder, const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for(const std::string& name : names) paths.push_back(folder + "/" + name);
    return paths;
}

TEST(FileBrowserWorker, CountsALargeFolderAndLoadsWindowsOfIt) {
    fw_test_run([] {
        file_browser_test_card();
        const std::vector<std::string> listed = with_folder("/ext/browse/many", file_browser_test_many_listed());
        WorkerRun run("/ext/browse/many", nullptr, ".txt");
        // 131 entries: "sub" and 130 files. The other three entries of the folder are filtered
        // out.
        EXPECT_EQ(run.first, (FolderOpened{uint32_t(listed.size()), -1, false}));
        EXPECT_GE(run.recorder.long_loads(), 1) << "a folder of more than 100 entries shows the spinner";

        struct Case {
            uint32_t offset, count;
        };
        // The windows lie at the start, inside, across the end (100 gives the last 31 entries),
        // exactly at the end and far beyond it. The last two are empty but still reported, with
        // the offset that was asked for.
        for(const Case c : {Case{0, 50}, Case{60, 50}, Case{100, 50}, Case{131, 50}, Case{500, 10}}) {
            SCOPED_TRACE(testing::Message() << "offset " << c.offset << " count " << c.count);
            file_browser_worker_load(run.worker, c.offset, c.count);
            const Window window = run.recorder.window();
            EXPECT_EQ(window.offset, c.offset);
            // Both ends are limited to the list so that the iterators stay in range: offset 500
            // gives 131 to 131, an empty range.
            const size_t first = std::min<size_t>(c.offset, listed.size());
            const size_t last = std::min<size_t>(c.offset + c.count, listed.size());
            EXPECT_EQ(window.paths, std::vector<std::string>(listed.begin() + first, listed.begin() + last));
            for(size_t i = 0; i < window.folders.size(); i++) {
                // Only entry 0 of the whole list, "sub", is a folder.
                EXPECT_EQ(window.folders[i], first + i == 0) << window.paths[i];
            }
        }
    });
}

TEST(FileBrowserWorker, SmallFolderGivesNoLongLoadNotice) {
    fw_test_run([] {
        file_browser_test_card();
        WorkerRun run("/ext/browse/few", nullptr, "");
        EXPECT_EQ(run.first, (FolderOpened{4, -1, false}));
        EXPECT_EQ(run.recorder.long_loads(), 0);
        file_browser_worker_load(run.worker, 0, 50);
        EXPECT_EQ(run.recorder.window().paths,
            with_folder("/ext/browse/few", {"dir", "beta.txt", "alpha.js", "readme.md"}));
    });
}

TEST(FileBrowserWorker, StartPathPicksTheFolderAndTheSelection) {
    struct Case {
        const char* path;
        FolderOpened opened;
    };
    // f042 is entry 43, after "sub" and f000 to f041. A file that the filter rejects still opens
    // its folder, but without a selection. A missing path falls back to the nearest folder that
    // exists, or to the root. "few" counts 2 with this filter: "dir" and "beta.txt".
    const Case cases[] = {
        {"/ext/browse/many/f042.txt", {131, 43, false}},
        {"/ext/browse/many/other.dat", {131, -1, false}},
        {"/ext/browse/many/missing/deeper", {131, -1, false}},
        {"/ext/browse/few/alpha.js", {2, -1, false}},
        {"/ext/browse/empty", {0, -1, false}},
        {"/ext/nowhere/at/all", {0, -1, true}},
        {"nonsense", {0, -1, true}},
    };
    fw_test_run([&] {
        file_browser_test_card();
        for(const Case& c : cases) {
            WorkerRun run(c.path, nullptr, ".txt");
            FolderOpened opened = run.first;
            // The number of entries in the root is not part of this check, so it is set to the
            // table's 0.
            if(opened.is_root) opened.count = 0;
            EXPECT_EQ(opened, c.opened) << c.path;
        }
    });
}

TEST(FileBrowserWorker, LeavingAFolderRestoresTheSelectionInItsParent) {
    fw_test_run([] {
        file_browser_test_card();
        WorkerRun run("/ext/browse", "/ext/browse", "");
        // The base folder is not the root: is_root stays false here although the worker is in its
        // start folder.
        EXPECT_FALSE(run.first.is_root);
        EXPECT_TRUE(file_browser_worker_is_in_start_folder(run.worker));

        ZarnString* few = zarn_string_alloc_set_str("/ext/browse/few");
        // The 1 is the position of "few" in its parent, after "many"; the worker stores it for the
        // way back.
        file_browser_worker_folder_enter(run.worker, few, 1);
        zarn_string_free(few);
        EXPECT_EQ(run.recorder.folder(), (FolderOpened{4, -1, false}));
        EXPECT_FALSE(file_browser_worker_is_in_start_folder(run.worker));

        // The refresh reports the selection it was given, but leaves the position stored for the
        // parent alone: the exit below still returns 1, not 2.
        file_browser_worker_folder_refresh(run.worker, 2);
        EXPECT_EQ(run.recorder.folder(), (FolderOpened{4, 2, false}));

        file_browser_worker_folder_exit(run.worker);
        EXPECT_EQ(run.recorder.folder().file_idx, 1) << "back on the entry that was entered";
        EXPECT_TRUE(file_browser_worker_is_in_start_folder(run.worker));

        // Above the first folder nothing is remembered, also once the memory is used up.
        file_browser_worker_folder_exit(run.worker);
        // The base folder does not hold the worker back: this exit reaches the root, and the next
        // one reports the root again.
        FolderOpened root = run.recorder.folder();
        EXPECT_TRUE(root.is_root);
        EXPECT_EQ(root.file_idx, -1);
        file_browser_worker_folder_exit(run.worker);
        root = run.recorder.folder();
        EXPECT_TRUE(root.is_root);
        EXPECT_EQ(root.file_idx, -1);
    });
}

} // namespace
