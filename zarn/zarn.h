// Core runtime start-up: initialisation before the kernel, the scheduler start, the background loop.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Thread scrub queue, log and record registry, in this order; before the scheduler runs.
void zarn_init(void);
// Starts the kernel scheduler; does not return while the kernel runs.
void zarn_run(void);
// The start-up thread's last job: scrub ended threads forever.
void zarn_background(void);

// Prints the version banner and starts every built-in service.
void korvex_init(void);

#ifdef __cplusplus
}
#endif
