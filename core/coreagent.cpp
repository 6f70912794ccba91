/*
 * Both procedures are empty; the start procedure reports success with 0.
 */
#include "core/coreagent.h"

int32_t CoreAgentStart() {
    return 0;
}

void CoreAgentStop() {}
