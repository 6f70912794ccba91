// The superuser's file-system maintenance tool (console command 15): while
// it runs the file service takes no requests, and the operator may free a
// container entry or a file descriptor by hand, or mount a disk's file
// system again. The dialogue ends with "q", or when the console's session
// is gone; either way the file service opens again.
#pragma once

#include <cstdint>

struct FsConsoleContext;
struct SlotRequest;

// The repair dialogue on `context`, which must be a superuser console
// (level 4): on any other the command is refused in one line and the file
// service stays open. 1.
int32_t FixCommand(FsConsoleContext* context);

// Mounts the volume of the slot that `slot` names again. The slot must hold
// a module (any kind, a stopped one too) on this server: else its result is
// the look-up's, or -34 for a slot of another server. Otherwise result 0
// and detail the mount's result; a disk that was offline or online before
// a good mount is put back in that state.
void FixRemount(SlotRequest* slot);
