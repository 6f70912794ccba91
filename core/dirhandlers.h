// Core's handlers of directory requests (the time of day, service
// configuration notices, resets), registered at start-up.
#pragma once

// Registers the handlers. Not part of this build: it traces that and
// registers none.
void S411ClassInit();
