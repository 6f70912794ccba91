// The folder of the host files that consoles and SA requests name (backup
// files, installation and update images, listings), and the one check that
// a name stays inside it.
//
// The folder is ZORLO_BACKUP_DIR, else the installation folder's "BACKUP"
// (GetTvPath()); it is made, mode 0700, when it is missing. A name is taken
// relative to the folder; an absolute name only when it lies inside it. The
// check refuses a ".." component, a symbolic link (on the way, as the file
// itself, or as the file's ".partial" beside it, which writers make first)
// that leads out of the folder, and a name too long for the 482-byte name
// field of an SA request's body.
//
// Read afresh on every call; safe from any process.
#pragma once

#include <cstdint>
#include <string>

#include "diskserver/admin/adminconsole.h"

inline constexpr size_t kBackupNameBytes = 482;  // the body's name field, NUL included

// The folder (absolute, without a trailing '/'), made when missing; "" when
// there is none to be had.
std::string BackupFolder();

// 0 with *hostPath the file `name` names in the folder; EACCES when the name
// is refused (or the folder cannot be had).
int32_t BackupHostPath(const char* name, std::string* hostPath);

// BackupHostPath for a console's operation: first prints on `console` the
// line that names the folder in which the names are taken.
int32_t BackupConsoleHostPath(FsConsoleContext* console, const char* name, std::string* hostPath);
