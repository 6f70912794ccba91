// Core's temporary folder: ZORLO_TEMP, or when it is unset a folder of the
// user's own under the host's temporary folder, which Core then puts into its
// environment so that every child inherits it. "CoreTempFilesThread" purges
// it of old entries at start and every night.
#pragma once

#include <cstdint>

// Makes the folder and starts the purge process; a folder that cannot be made
// shows the failure box in every session and ends Core (exit 20003).
void CoreInitTempDir();

// The purge process: entries older than 1 day at start, then at hour 0 of
// the host's local time entries older than 2 days.
void CoreTempFilesThread(intptr_t arg);
