// Package internals and the list of loaded packages a debugger walks.
#pragma once

#include "elf_file.h"
#include "korvex_application.h"

struct KorvexApplication {
    ELFDebugInfo state;
    KorvexApplicationManifest manifest;
    ELFFile* elf;
    ZarnThread* thread;
    char* ep_thread_args;
    // Link of korvex_application_loaded_app_list.
    KorvexApplication* next_loaded;
};

#ifdef __cplusplus
extern "C" {
#endif

// Mapped packages, most recent first: a debugger reads each one's section addresses from `state`.
extern KorvexApplication* volatile korvex_application_loaded_app_list;

#ifdef __cplusplus
}
#endif
