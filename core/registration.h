// Core's names in the realm's directory: its address name ("Core Svc@<the
// node's address>"), the node name ("Core Svc N@<host name>"), and on their
// hosts "Primary File Svc" and "Asset Manager". Each registration keeps its
// handle until the exit procedure deregisters it.
#pragma once

#include <cstdint>

// Start-up road step 39: registers the names; a failure ends Core.
void CoreRegisterName();
// Registers the node name anew (after dropping the one held): 0, or the
// directory's code after message 238.
int32_t CoreRegisterNodeName();
// Deregisters every name Core holds (exit procedure).
void CoreDeregisterNames();
