// What Core learns of its realm at start-up: the root (the realm's file
// server: its five addresses, the System disk's root file id, the realm's
// name and version) and this node's identity (host id and host name).
#pragma once

#include <cstdint>

#include "platform/net/s411/s411.h"

// Stores the root record of a find-root call in the system values: the five
// addresses, the root file id, the asset-manager address (when the record
// carries one), the realm name and version; the disk-service client library's
// calls then go to the root's file service.
void CoreSetRootInfo(const uint8_t root[kS411RootRecordBytes]);
// Traces the root record.
void CorePrintRootInfo(const uint8_t root[kS411RootRecordBytes]);
// Reads this node's host id and host name (the asset manager's, else the
// default: id 0, the node's address as its name); an error of the asset
// manager ends Core.
void CoreSetNodeInfo();
