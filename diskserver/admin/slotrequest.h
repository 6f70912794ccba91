// The console's request for one slot (`SlotRequest`): a disk or tape
// command fills it from the parsed command, a slot operation works on it
// and sets its result, and the result reporter prints the outcome from the
// same record. Commands on two slots (backup, restore, image tapes) hold
// two of them, the first and the second half of the transfer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/admin/adminconsole.h"
#include "diskserver/admin/consoleresult.h"
#include "diskserver/store/podentry.h"

inline constexpr size_t kSlotRequestNameBytes = 482;  // a host file name or a volume name
inline constexpr size_t kTapeHeaderTextBytes = 200;

// The kind of a request that names a host file instead of a slot (its
// letter and digit are A1, its name the file's).
inline constexpr int32_t kSlotKindHostFile = 6;

// Option flags of the erase and disk information commands.
inline constexpr uint32_t kEraseFlagNumber = 0x1;  // a volume number was given
inline constexpr uint32_t kEraseFlagName = 0x2;    // a name was given
inline constexpr uint32_t kEraseFlagShare = 0x4;   // a descriptor percentage was given
inline constexpr uint32_t kEraseFlagInfo = 0x8;    // information only

struct SlotRequest {
    char letter = 'A';              // server letter, 'A' to 'H'
    int32_t digit = 1;              // slot digit, 1 to 4
    int32_t kind = 0;               // module kind (GetSlotKind), or kSlotKindHostFile
    int32_t result = kConsoleDone;  // a console result code
    int32_t detail = 0;             // a status for the result's text
    StatusRecord statusCopy;        // the slot's status when an SA request failed
    FsConsoleContext* console = nullptr;
    uint32_t flags = 0;                     // option flags of the command
    char name[kSlotRequestNameBytes] = {};  // host file name, new volume name (8-bit)
    int32_t volumeNumber = 0;
    uint32_t usableBlocks = 0;
    uint32_t blocksInUse = 0;
    int32_t percentage = 0;  // input of erase; the current share in the erase information
    int32_t minPercentage = 0;
    int32_t maxPercentage = 0;
    int32_t suggestedPercentage = 0;
    uint32_t tapePosition = 0;  // passed on to the position request
    char tapeHeaderText[kTapeHeaderTextBytes] = {};
};
