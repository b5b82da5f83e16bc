// The version of the firmware API that external packages are built against and checked for.
#pragma once

// A package built for another major version is refused; the minor grows with added symbols.
#define KORVEX_API_VERSION_MAJOR 88
#define KORVEX_API_VERSION_MINOR 4
