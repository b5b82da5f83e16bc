// The one custom-event space the desktop's scenes, views and service share.
#pragma once

// Numbers the events that travel through the desktop's view dispatcher as a plain uint32_t. They
// share one queue, so the values must stay unique: two names with the same value could not be told
// apart by a handler. desktop_custom_event_callback acts on the service-wide ones and hands the
// others to the scene manager.
typedef enum {
    DesktopMainEventLock = 0,
    DesktopMainEventOpenLockMenu = 1,
    DesktopMainEventOpenArchive = 2,
    DesktopMainEventOpenFavoriteLeftShort = 3,
    DesktopMainEventOpenFavoriteLeftLong = 4,
    DesktopMainEventOpenFavoriteRightShort = 5,
    DesktopMainEventOpenFavoriteRightLong = 6,
    DesktopMainEventOpenMenu = 7,
    DesktopMainEventOpenDebug = 8,
    DesktopMainEventOpenPowerOff = 9,

    DesktopDummyEventOpenLeft = 10,
    DesktopDummyEventOpenDown = 11,
    DesktopDummyEventOpenOk = 12,

    DesktopLockedEventUnlocked = 13,
    DesktopLockedEventUpdate = 14,
    DesktopLockedEventShowPinInput = 15,
    DesktopLockedEventDoorsClosed = 16,

    DesktopPinInputEventResetWrongPinLabel = 17,
    DesktopPinInputEventUnlocked = 18,
    DesktopPinInputEventUnlockFailed = 19,
    DesktopPinInputEventBack = 20,

    DesktopPinTimeoutExit = 21,

    // Kept for the debug screen; nothing handles them.
    DesktopDebugEventDeed = 22,
    DesktopDebugEventWrongDeed = 23,
    DesktopDebugEventSaveState = 24,
    DesktopDebugEventExit = 25,

    DesktopLockMenuEventLock = 26,
    DesktopLockMenuEventDummyModeOn = 27,
    DesktopLockMenuEventDummyModeOff = 28,
    DesktopLockMenuEventStealthModeOn = 29,
    DesktopLockMenuEventStealthModeOff = 30,

    DesktopAnimationEventCheckAnimation = 31,
    DesktopAnimationEventNewIdleAnimation = 32,
    DesktopAnimationEventInteractAnimation = 33,

    DesktopSlideshowCompleted = 34,
    DesktopSlideshowPoweroff = 35,

    DesktopHwMismatchExit = 36,

    DesktopEnclaveExit = 37,

    // The loader's thread is blocked until this one has been handled.
    DesktopGlobalBeforeAppStarted = 38,
    DesktopGlobalAfterAppFinished = 39,
    DesktopGlobalAutoLock = 40,
    // Unlike the other Global events, this one is passed on to the scenes.
    DesktopGlobalApiUnlock = 41,
    // Saves the settings held in memory and applies them, whereas the reload below first replaces
    // them with the stored ones.
    DesktopGlobalSaveSettings = 42,
    DesktopGlobalReloadSettings = 43,
} DesktopEvent;

// Views call back with one of the events above.
typedef void (*DesktopViewCallback)(DesktopEvent event, void* context);
