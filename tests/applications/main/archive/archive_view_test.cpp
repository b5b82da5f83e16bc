// Archive list view: the tab bar's arrows (left and right, or up and down in move mode), the
// selected row's box, which starts further right in move mode, and the file menu's texts.
#include <gtest/gtest.h>

#include <string>

#include "applications/main/archive/views/archive_browser_view.h"
#include "tests/applications/services/gui/elements/gui_picture.h"

namespace {

ArchiveBrowserViewModel nfc_model(bool move_fav) {
    ArchiveBrowserViewModel model;
    model.tab_idx = ArchiveTabNFC;
    for(const char* path : {"/ext/nfc/alpha.nfc", "/ext/nfc/beta.nfc"}) {
        ArchiveFile_t file;
        file.path = path;
        archive_set_file_type(&file, path, false, false);
        model.files.push_back(file);
    }
    model.item_cnt = 2;
    model.item_idx = 1;
    model.move_fav = move_fav;
    return model;
}

std::string draw(const ArchiveBrowserViewModel& source, int x, int y, int width, int height) {
    std::string picture;
    gui_picture_with_canvas([&](Canvas* canvas) {
        ArchiveBrowserViewModel model = source;
        archive_browser_draw(canvas, &model);
        picture = gui_picture(canvas, x, y, width, height);
    });
    return picture;
}

TEST(ArchiveView, TabBarArrowsShowWhatLeftRightOrUpDownDo) {
    // The arrows box (107, 0, 21x13), rows 1-11 between its frame lines.
    // Left and right: the two arrows at x 111 and 119.
    EXPECT_EQ(draw(nfc_model(false), 108, 1, 18, 10),
        "..................\n"
        "......#....#......\n"
        ".....##....##.....\n"
        "....###....###....\n"
        "...####....####...\n"
        "....###....###....\n"
        ".....##....##.....\n"
        "......#....#......\n"
        "..................\n"
        "..................\n");
    // Moving a favourite: up at x 110 and down at x 117, from row 4.
    EXPECT_EQ(draw(nfc_model(true), 108, 1, 18, 10),
        "..................\n"
        "..................\n"
        "..................\n"
        ".....#...#######..\n"
        "....###...#####...\n"
        "...#####...###....\n"
        "..#######...#.....\n"
        "..................\n"
        "..................\n"
        "..................\n");
}

TEST(ArchiveView, SelectedRowStartsFurtherRightWhileMoving) {
    // The second row's box starts at row 27 with its corners cut; in move mode it starts at x 5.
    EXPECT_EQ(draw(nfc_model(false), 0, 27, 9, 2), ".########\n#########\n");
    EXPECT_EQ(draw(nfc_model(true), 0, 27, 9, 2), "......###\n.....####\n");
}

} // namespace
