// Composite resolver: asks its interfaces in turn, last added first.
#include "composite_resolver.h"

#include <list>

#include "zarn/core/check.h"

struct CompositeApiResolver {
    // First member, so the interface pointer handed to the loader is the resolver itself.
    ElfApiInterface api_interface;
    std::list<const ElfApiInterface*> interfaces;
};

namespace {

bool composite_resolve(const ElfApiInterface* interface, uint32_t hash, ElfAddr* address) {
    const CompositeApiResolver* resolver = reinterpret_cast<const CompositeApiResolver*>(interface);
    for(const ElfApiInterface* candidate : resolver->interfaces) {
        if(candidate->resolver_callback(candidate, hash, address)) return true;
    }
    return false;
}

} // namespace

CompositeApiResolver* composite_api_resolver_alloc(void) {
    CompositeApiResolver* resolver = new CompositeApiResolver{};
    resolver->api_interface.resolver_callback = composite_resolve;
    return resolver;
}

void composite_api_resolver_free(CompositeApiResolver* resolver) {
    zarn_check(resolver);
    delete resolver;
}

void composite_api_resolver_add(CompositeApiResolver* resolver, const ElfApiInterface* interface) {
    zarn_check(resolver && interface);
    if(resolver->interfaces.empty()) {
        resolver->api_interface.api_version_major = interface->api_version_major;
        resolver->api_interface.api_version_minor = interface->api_version_minor;
    }
    resolver->interfaces.push_front(interface);
}

const ElfApiInterface* composite_api_resolver_get(CompositeApiResolver* resolver) {
    zarn_check(resolver);
    return &resolver->api_interface;
}
