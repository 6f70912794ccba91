// The directory forwarder for routable workstations, set up at start-up.
#pragma once

// Sets the forwarder up. Not part of this build: it traces that and does
// nothing else.
void S411FwdInit();
