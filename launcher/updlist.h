// The update list between two runs of Core: the files a software update put
// into the update folder are moved into place, updated components are
// registered again, the list is deleted, and a launcher whose own program
// file was replaced starts the new one and ends.
#pragma once

#include <cstdint>
#include <string>

// Applies "<installDir>/UPDATE/UPDLIST": 1 when there is no list, or when it
// was applied and deleted and the launcher's own file was not among those
// moved; 0 on any failure (the list stays). When the launcher's own file was
// replaced it does not return: the new launcher is started and this one ends.
//
// The list is outside input: before anything moves every record is checked
// (texts that end inside their fields; plain names; the source folder is the
// update folder; the destination folder lies inside the installation
// folder, judged on the real path with links resolved, for a folder still to
// be made on the real path of its parent), and a count above 65,535 or above
// what the file holds is refused before anything is allocated. A move that
// fails while its source exists stops the application (the moves made
// before it stay); a source already gone (an application cut short earlier)
// is passed over. The list is deleted only once the moved files and their
// folders are on disk.
int32_t ApplyUpdateList();

// Registers the component moved to `installedPath` when it exports
// "DllRegisterServer": 1 when it is registered, cannot be loaded, or has no
// such entry; 0 when its registration failed (it is moved back to
// `sourcePath` and the user told).
int32_t RegisterComponent(const std::string& sourcePath, const std::string& installedPath);
