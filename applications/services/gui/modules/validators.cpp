// Validators for the text input: refuses names of files that already exist.
#include "validators.h"

#include <optional>
#include <string>

#include "applications/services/storage/storage.h"
#include "zarn/core/check.h"
#include "zarn/core/record.h"

// Decides whether a typed name may be used for a file in one folder. The state holds the folder,
// the extension and the file's present name, if it has one; the callback receives it as context,
// joins the parts into a path and asks storage whether something is there. The state must outlive
// its use as a callback context.
struct ValidatorIsFile {
    std::string app_path_folder;
    const char* app_extension;
    // None: the file has no name yet.
    std::optional<std::string> current_name;
};

ValidatorIsFile* validator_is_file_alloc_init(const char* app_path_folder, const char* app_extension, const char* current_name) {
    zarn_check(app_path_folder);
    ValidatorIsFile* instance = new ValidatorIsFile{};
    instance->app_path_folder = app_path_folder;
    instance->app_extension = app_extension ? app_extension : "";
    if(current_name) instance->current_name = current_name;
    return instance;
}

void validator_is_file_free(ValidatorIsFile* instance) {
    zarn_check(instance);
    delete instance;
}

bool validator_is_file_callback(const char* text, ZarnString* error, void* context) {
    zarn_check(text);
    zarn_check(context);
    ValidatorIsFile* instance = static_cast<ValidatorIsFile*>(context);
    // An empty optional never equals a string, so an unnamed file goes on to the lookup. Keeping
    // the present name passes although its file exists.
    if(instance->current_name == text) return true;
    ZarnString* path = zarn_string_alloc_printf(
        "%s/%s%s", instance->app_path_folder.c_str(), text, instance->app_extension);
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    FileInfo info{};
    const bool exists = storage_common_stat(storage, zarn_string_get_cstr(path), &info) == FSE_OK;
    zarn_record_close(RECORD_STORAGE);
    zarn_string_free(path);
    if(!exists) return true;
    if(error) zarn_string_set_str(error, "This name\nexists!\nChoose\nanother one.");
    return false;
}
