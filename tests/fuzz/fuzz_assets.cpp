// Fuzz target: the assets unpacker on any section bytes. Besides not crashing, it may change
// nothing outside the package's own assets folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_platform.h"
#include "lib/korvex_application/application_assets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_card_reset();
    fuzz_card_put("/ext/apps/fuzz.kap", data, size);
    Storage* storage = fuzz_storage();
    File* file = storage_file_alloc(storage);
    if(storage_file_open(file, "/ext/apps/fuzz.kap", FSAM_READ, FSOM_OPEN_EXISTING)) {
        (void)korvex_application_assets_load(file, "/ext/apps/fuzz.kap", 0, size);
    }
    storage_file_free(file);
    const std::string folder = "/ext/apps_assets/fuzz";
    for(const std::string& path : fuzz_card_changed()) {
        const bool inside = path == "/ext/apps_assets" || path == folder || path.rfind(folder + "/", 0) == 0;
        const bool dot_part = (path + "/").find("/../") != std::string::npos || (path + "/").find("/./") != std::string::npos;
        if(!inside || dot_part || path.find('\\') != std::string::npos || path.find(':') != std::string::npos) {
            fprintf(stderr, "changed outside the assets folder: %s\n", path.c_str());
            abort();
        }
    }
    return 0;
}
