// Animation storage: the built-in animations and the external ones described on the card.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "views/bubble_animation_view.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ANIMATION_MANIFEST_FILE "/ext/tamby/manifest.txt"
#define ANIMATION_DIR "/ext/tamby"

typedef struct StorageAnimation StorageAnimation;

typedef struct {
    const char* name;
    uint8_t min_butthurt;
    uint8_t max_butthurt;
    uint8_t min_level;
    uint8_t max_level;
    uint8_t weight;
} StorageAnimationManifestInfo;

// Candidates for the idle animation, in manifest order followed by the built-in ones.
typedef struct StorageAnimationList StorageAnimationList;

StorageAnimationList* storage_animation_list_alloc(void);
// Frees the list and every animation still in it.
void storage_animation_list_free(StorageAnimationList* list);
size_t storage_animation_list_size(const StorageAnimationList* list);
StorageAnimation* storage_animation_list_get(const StorageAnimationList* list, size_t index);
// Takes the animation out of the list without freeing it.
StorageAnimation* storage_animation_list_take(StorageAnimationList* list, size_t index);
// Removes and frees the animation.
void storage_animation_list_erase(StorageAnimationList* list, size_t index);

// `list` must be empty: fills it with the manifest's entries (while the card is ready) and the
// built-in idle animations.
void animation_storage_fill_animation_list(StorageAnimationList* list);

// Blocking table first, then the built-in table, then the card's manifest (loading the animation).
StorageAnimation* animation_storage_find_animation(const char* name);

StorageAnimationManifestInfo* animation_storage_get_meta(StorageAnimation* storage_animation);

// Loads an external animation first if it is not loaded yet; null if that fails.
const BubbleAnimation* animation_storage_get_bubble_animation(StorageAnimation* storage_animation);

// Frees an external animation completely; a built-in one is only forgotten. Sets *storage_animation
// to null.
void animation_storage_free_storage_animation(StorageAnimation** storage_animation);

#ifdef __cplusplus
}
#endif
