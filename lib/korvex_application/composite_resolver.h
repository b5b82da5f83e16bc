// Composite resolver: several export tables searched as one, the most recently added first.
#pragma once

#include "elf_api_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CompositeApiResolver CompositeApiResolver;

// Version 0.0 and no interfaces until the first is added.
CompositeApiResolver* composite_api_resolver_alloc(void);

void composite_api_resolver_free(CompositeApiResolver* resolver);

// Puts `interface` in front of the others; the first one added also gives the resolver its version.
void composite_api_resolver_add(CompositeApiResolver* resolver, const ElfApiInterface* interface);

// The resolver as an interface for the package loader.
const ElfApiInterface* composite_api_resolver_get(CompositeApiResolver* resolver);

#ifdef __cplusplus
}
#endif
