// The screen commands: one frame of the device's screen stream as PNG, or the stream for a while
// as an animated GIF or a numbered series of PNGs.
#pragma once

#include "commands.h"

// screen OUT.png [SCALE] | screen stream OUT.gif|OUT%03d.png [SECONDS] [SCALE]
void screen(RpcClient& client, const Arguments& args);
