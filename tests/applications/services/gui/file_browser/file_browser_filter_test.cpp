// File browser filter: which directory entries are listed for a filter text and the two flags.
#include <gtest/gtest.h>

#include "applications/services/gui/modules/file_browser_worker_i.h"

namespace {

// Checks by table which entry names the browser lists, then checks alone how a filter text is
// split into parts. Both tests call the filter functions directly, without a worker, a card or a
// canvas. The parser's parts go straight into the name check, so the first test covers the two
// working together.
TEST(FileBrowserFilter, EntriesListedByFilterAndFlags) {
    struct Case {
        const char* filter;
        bool skip_assets;
        bool hide_dot_files;
        const char* name;
        bool is_folder;
        bool listed;
    };
    // A part must match the end of the name, in either case: ".js" lists "run.JS" but not
    // "run.json". An empty part or "*" lists any file, so "|.txt" lists "picture.png". Folders
    // pass the text filter, but the two flags can still hide them; skip_assets hides a folder
    // named "assets", not a file of that name.
    const Case cases[] = {
        {"", true, true, "notes.txt", false, true},
        {".txt", true, true, "notes.txt", false, true},
        {".txt", true, true, "NOTES.TXT", false, true},
        {".txt", true, true, "notes.txt.bak", false, false},
        {".kap|.js", true, true, "tool.kap", false, true},
        {".kap|.js", true, true, "run.JS", false, true},
        {".kap|.js", true, true, "run.json", false, false},
        {".kap|.js", true, true, "kap", false, false},
        {"|.txt", true, true, "picture.png", false, true},
        {".txt|", true, true, "picture.png", false, true},
        {"*", true, true, "picture.png", false, true},
        {".kap|*", true, true, "picture.png", false, true},
        {".txt", true, true, "folder", true, true},
        {".txt", true, true, "assets", true, false},
        {".txt", false, true, "assets", true, true},
        {".txt", true, true, "assets", false, false},
        {"", true, true, "assets", false, true},
        {"", true, true, ".hidden", false, false},
        {"", true, true, ".cache", true, false},
        {"", true, false, ".hidden", false, true},
        {".txt", true, false, ".txt", false, true},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(browser_filter_by_name(browser_parse_filter(c.filter), c.skip_assets, c.hide_dot_files, c.name,
                      c.is_folder),
            c.listed)
            << "filter \"" << c.filter << "\" " << (c.is_folder ? "folder " : "file ") << c.name
            << (c.skip_assets ? "" : ", assets shown") << (c.hide_dot_files ? "" : ", dot files shown");
    }
}

// Each bar separates two parts and empty parts are kept, so the three bars of ".a||.b|" give four
// parts. The empty text is the exception: it gives no part at all, not one empty part.
TEST(FileBrowserFilter, FilterTextSplitsAtBars) {
    EXPECT_EQ(browser_parse_filter(""), std::vector<std::string>{});
    EXPECT_EQ(browser_parse_filter(".kap"), (std::vector<std::string>{".kap"}));
    EXPECT_EQ(browser_parse_filter(".kap|.js"), (std::vector<std::string>{".kap", ".js"}));
    EXPECT_EQ(browser_parse_filter("|.txt"), (std::vector<std::string>{"", ".txt"}));
    EXPECT_EQ(browser_parse_filter(".a||.b|"), (std::vector<std::string>{".a", "", ".b", ""}));
}

} // namespace
