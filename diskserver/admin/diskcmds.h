// The FS console's disk commands on the module slots of this and the other
// file servers: online (id 25) and offline (id 24) of slots or ALL, stop
// the modules of a server (id 51), the pods-shutdown warning (id 54), erase
// (id 14) and disk information (id 52), volume rename (id 11), the volume
// header (id 44) and the dump of disk blocks (id 29). Each parses its slot
// or server names into a SlotRequest, runs the slot operation (slotops.h)
// and prints the outcome with the result reporter (slotreport.h); a bad
// name gets the range message of the last slot.
#pragma once

#include <cstdint>

struct FsConsoleContext;
struct SlotRequest;

// ONLINE names.../ALL and OFFLINE names.../ALL. With ALL among the names,
// every slot: online from A1 up, offline from H4 down (so that the System
// disk goes last), empty, blank and stopped slots not reported. 1.
int32_t ConsoleOnlineCommand(FsConsoleContext* context);
int32_t ConsoleOfflineCommand(FsConsoleContext* context);

// STOPSERVER letter/ALL: every module of the server (ALL: B to H, then A).
// 1, or -9002 when the server's view cannot be allocated.
int32_t ConsoleStopServerCommand(FsConsoleContext* context);
// PODSCHECK: the warning while any local disk is mounted. 1.
int32_t ConsolePodsCheckCommand(FsConsoleContext* context);

// ERASE slot [/#:number] [/n:name] [/s:percentage] [/i]: the summary, the
// question, then the erase (with /i the information only). DISKINFO slot:
// the disk's numbers. Below level 2 neither touches a disk. 1.
int32_t ConsoleEraseCommand(FsConsoleContext* context);
int32_t ConsoleDiskInfoCommand(FsConsoleContext* context);
// The ten lines of the disk information that SlotEraseInfo filled in.
void ConsolePrintDiskInfo(FsConsoleContext* context, const SlotRequest& request);

// VOLNAME slot name: renames the disk's volume. 1.
int32_t ConsoleVolumeNameCommand(FsConsoleContext* context);
// VOLHEADER slots...: each disk's volume header. 1.
int32_t ConsoleVolumeHeaderCommand(FsConsoleContext* context);
// DUMPBLOCKS slot [first block]: block after block as hexadecimal lines,
// each after a yes to the next. Block 3 of the System volume holds the
// security record: only its heading and a line saying so are shown. 1.
int32_t ConsoleDumpBlocksCommand(FsConsoleContext* context);
