#include "core/fwd911.h"

#include "core/coretrace.h"

void Core911RptsForward(intptr_t) {
    CoreTrace(1, "\nCore911RptsForward: 911 report forwarding is not built yet.");
}
