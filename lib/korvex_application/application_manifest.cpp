// Manifest checks. The "too old"/"too new" helpers answer true for a package that passes.
#include "application_manifest.h"

#include "lib/toolbox/version.h"
#include "zarn/core/check.h"

static_assert(sizeof(KorvexApplicationManifest) == KORVEX_APPLICATION_MANIFEST_SIZE);

bool korvex_application_manifest_is_valid(const KorvexApplicationManifest* manifest) {
    zarn_check(manifest);
    return manifest->manifest_magic == KORVEX_APPLICATION_MANIFEST_MAGIC &&
           manifest->manifest_version == KORVEX_APPLICATION_MANIFEST_VERSION;
}

bool korvex_application_manifest_is_target_compatible(const KorvexApplicationManifest* manifest) {
    zarn_check(manifest);
    return manifest->hardware_target_id == version_get_target(version_get());
}

bool korvex_application_manifest_is_too_old(const KorvexApplicationManifest* manifest, const ElfApiInterface* api_interface) {
    zarn_check(manifest && api_interface);
    return manifest->api_version.major >= api_interface->api_version_major;
}

bool korvex_application_manifest_is_too_new(const KorvexApplicationManifest* manifest, const ElfApiInterface* api_interface) {
    zarn_check(manifest && api_interface);
    return manifest->api_version.major <= api_interface->api_version_major;
}
