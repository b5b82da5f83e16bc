// Critical sections: short, non-blocking regions that exclude every other thread and interrupt.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} ZarnCriticalInfo;

// Enters a critical section from any context; pass the result to zarn_critical_exit.
ZarnCriticalInfo zarn_critical_enter(void);

// Leaves the critical section entered by the zarn_critical_enter that returned `info`.
void zarn_critical_exit(ZarnCriticalInfo info);

#ifdef __cplusplus
}

// Holds a critical section for the lifetime of the object.
class ZarnCriticalSection {
public:
    ZarnCriticalSection() : info_(zarn_critical_enter()) {}
    ~ZarnCriticalSection() { zarn_critical_exit(info_); }
    ZarnCriticalSection(const ZarnCriticalSection&) = delete;
    ZarnCriticalSection& operator=(const ZarnCriticalSection&) = delete;

private:
    ZarnCriticalInfo info_;
};
#endif
