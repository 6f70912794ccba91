// System time for the disk store's records (descriptor dates, the security
// record): the node's time of day from the shared system area, or the host
// clock when the program is not attached to one (the volprep tool, tests).
#pragma once

#include <cstdint>

// Seconds since 1970.
uint32_t StoreSysTod();
