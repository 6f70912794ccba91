// Installation and update images: the "|System" subtree of the System disk
// written to an image (a host file, or a tape in a streamer of this server)
// and installed back from an image file onto the System disk.
//
// An image file holds the stream only, without a tape volume header; a tape
// begins with the header of its kind (101 "Installation", 102 "Update").
#pragma once

#include <cstdint>
#include <string>

#include "diskserver/admin/slotrequest.h"
#include "diskserver/admin/transferrequest.h"
#include "diskserver/store/podentry.h"

// Image flags of the request (MAKEFILEIMAGE, MAKETAPE).
inline constexpr uint32_t kImageUpdate = 0x1;  // an update image, else an installation image
inline constexpr uint32_t kImageKeep = 0x2;    // the host file is not overwritten, the tape not erased
inline constexpr uint32_t kImageScope = 0x4;   // only the scope below "|System"

// The setting that names the installation file.
inline constexpr char kInstallFileSetting[] = "ZORLO_INSTALL_FILE";

// The host path of the installation file `name`: the value of
// ZORLO_INSTALL_FILE as it stands (configuration), any other name in the
// backup folder (BackupHostPath; with `console`, that console is first told
// the folder). 0, or EACCES.
int32_t InstallFileHostPath(const char* name, std::string* path,
                            FsConsoleContext* console = nullptr);

// Installs the image file `name` onto the offline System disk of this
// server, restoring its entries at their own paths below "|System" (into
// the System volume's root container). The request gets the System disk's
// slot and its result: -37 no local disk named "System"; -26 the disk is
// not offline; -54 the file cannot be opened (detail: the host status,
// -EACCES for a name outside the backup folder); -55 the restore failed,
// -57 files were not restored (detail: the status or the count); else 0.
// The name is taken as InstallFileHostPath takes it.
void InstallFromFile(SlotRequest& request, const char* name);

// Writes an installation (tape type 101, "Installation") or, with flag
// 0x1, an update image (102, "Update") of "|System" (mode 3; mode 2 with the
// scope, flag 0x4) to the destination. The outcome is 0, or -2 with the
// destination's result: -37 when "|System" cannot be resolved or the
// streamer is not on this server.
// - A host file (no volume header) in the backup folder: -56 when it cannot
//   be written (the host status, -EACCES for a name outside the folder; with
//   flag 0x2 an existing file is refused with -EEXIST before anything is
//   written), -57 with the count of files not written. Written as
//   NAME.partial and placed whole.
// - A streamer of this server: -38 busy; -41 to -44 its open, erase (unless
//   flag 0x2), rewind and header write failed (the error as detail); -45 and
//   -46 the write failed or missed files. The streamer's slot gets the
//   request's console for the tape changes.
void MakeInstallTape(TransferRequest& t);

// The tape-change routine of MakeInstallTape: asks the operator on the
// slot's console for the next tape and writes the set's next header on it
// (a blank tape, or a used one when the run erases), then resumes the write.
// The full tape itself is never written over. -1504 when cancelled, also
// when the console cannot be asked; -624 on a drive error.
int32_t SAInstallNextTape(PodEntry* slot);

// The tape-change routine for reading an installation set from tape: asks
// for the next tape until it carries the set's name, time and next
// sequence. Nothing installs it: installing reads image files.
int32_t SAInstallReadNextTape(PodEntry* slot);
