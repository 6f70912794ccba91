// Installation and update images: the "|System" subtree of the System disk
// written to an image (a host file, or a tape in a streamer of this server)
// and installed back from an image file onto the System disk.
//
// An image file holds the stream only, without a tape volume header; a tape
// begins with the header of its kind (101 "Installation", 102 "Update").
#pragma once

#include <cstdint>

#include "diskserver/admin/slotrequest.h"

// Installs the image file `name` onto the offline System disk of this
// server, restoring its entries at their own paths below "|System" (into
// the System volume's root container). The request gets the System disk's
// slot and its result: -37 no local disk named "System"; -26 the disk is
// not offline; -54 the file cannot be opened (detail: the host status,
// -EACCES for a name outside the backup folder); -55 the restore failed,
// -57 files were not restored (detail: the status or the count); else 0.
// A name equal to ZORLO_INSTALL_FILE is configuration and taken as it
// stands; any other is a name in the backup folder (backuppath.h).
void InstallFromFile(SlotRequest& request, const char* name);
