// Forwarding of the node's 911 reports to the file server's 911 log.
#pragma once

#include <cstdint>

// The process "Core911RptsForward". Not part of this build: it traces that
// and ends.
void Core911RptsForward(intptr_t arg);
