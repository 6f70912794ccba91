// The directory forwarder for routable workstations, set up at start-up.
#pragma once

// Sets the forwarder up. Not part of this build: it traces that and does
// nothing else.
void S411FwdInit();

// Reads the routable-workstation configuration (on the directory-service
// host). Not part of this build: it traces that and reads nothing.
void RwsCfgRead();
