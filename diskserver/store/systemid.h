// System user ids: the ids that act for the system itself rather than for a
// person. They may set a file's creation date, and a set-status request from
// them is never out of range.
#pragma once

#include <cstdint>

// The system user of the in-process stubs (localUser).
inline constexpr uint32_t kSystemUserId = 42;

// True for the superuser 3853, the system user 42 and the administrator id of
// the shared system area (when the program is attached to one).
bool ZoIsSystemId(uint32_t userId);
