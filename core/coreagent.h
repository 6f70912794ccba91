// The core agent's start and stop procedures: Core runs them at the end of
// its start-up and in its exit procedure; neither has work to do.
#pragma once

#include <cstdint>

// 0 (a nonzero result would end Core).
int32_t CoreAgentStart();
void CoreAgentStop();
