#include "core/dirhandlers.h"

#include "core/coretrace.h"

void S411ClassInit() {
    CoreTrace(1, "\nS411ClassInit: Core's directory handlers are not built yet.");
}
