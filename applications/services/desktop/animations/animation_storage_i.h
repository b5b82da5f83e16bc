// Layout of a stored animation, shared with the compiled built-in tables.
#pragma once

#include <stddef.h>

#include "animation_storage.h"

#ifdef __cplusplus
extern "C" {
#endif

struct StorageAnimation {
    // Null for an external animation that is not loaded yet.
    const BubbleAnimation* animation;
    bool external;
    StorageAnimationManifestInfo manifest_info;
};

#ifdef __cplusplus
}
#endif
