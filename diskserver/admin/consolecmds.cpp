// The FS console's command table.
#include "diskserver/admin/consolecmds.h"

#include "diskserver/admin/console.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/consolepath.h"
#include "diskserver/admin/consolesettings.h"
#include "diskserver/admin/dircmd.h"
#include "diskserver/admin/diskcmds.h"
#include "diskserver/admin/filecmds.h"
#include "diskserver/admin/fileinfocmds.h"
#include "diskserver/admin/fixcommand.h"
#include "diskserver/admin/installcmds.h"
#include "diskserver/admin/statuscmds.h"
#include "diskserver/admin/tapecmds.h"
#include "diskserver/admin/transfercmds.h"

namespace {

constexpr char kNotRecognised[] = "The name specified is not recognized as a command.";
constexpr char kNotAvailable[] = "The command is not available at this console level.";

constexpr ConsoleHandler kUnknown = ConsoleUnknownCommand;

const ConsoleCommand kCommands[] = {
    {1, 3, ConsolePortsCommand},                // port addresses of every present server
    {2, 2, ConsoleBackupCommand},               // BACKUP
    {3, 2, kUnknown},                           // unrecognised command
    {4, 3, ConsoleCdCommand},                   // show or change the current directory
    {5, 4, ConsoleSystemStateCommand},          // system state answer (1018)
    {6, 2, ConsoleContinueCommand},             // continue a tape operation, or clear the stop flag
    {7, 4, ConsoleCopyCommand},                 // COPY
    {8, 4, ConsoleCreateCommand},               // create a file or container
    {9, 4, ConsoleDeleteCommand},               // DELETE
    {10, 3, ConsoleSlotStatusCommand},          // slot status lines of servers
    {52, 2, ConsoleDiskInfoCommand},            // disk information
    {11, 3, ConsoleVolumeNameCommand},          // volume rename
    {12, 4, ConsoleDumpCommand},                // DUMP
    {13, 2, kUnknown},                          // unrecognised command
    {14, 2, ConsoleEraseCommand},               // erase
    {55, 3, ConsoleFidPathCommand},             // file identifier to path
    {15, 4, FixCommand},                        // file-system maintenance tool
    {16, 2, ConsoleFormatTapeCommand},          // format tape
    {17, 4, ConsoleFileInfoCommand},            // FILEINFO
    {18, 1, kUnknown},                          // unrecognised command
    {19, 3, ConsoleInstallCommand},             // install software
    {20, 3, ConsoleDirCommand},                 // DIR
    {22, 4, ConsoleMakeTapeCommand},            // MAKETAPE
    {21, 4, ConsoleMakeFileImageCommand},       // MAKEFILEIMAGE
    {23, 4, ConsoleMoveCommand},                // MOVE
    {24, 3, ConsoleOfflineCommand},             // take slots offline
    {25, 3, ConsoleOnlineCommand},              // bring slots online
    {26, 1, kUnknown},                          // unrecognised command
    {27, 3, ConsoleSetPromptCommand},           // set the prompt
    {kConsoleLogoutCommand, 1, ConsoleLogout},  // logout (ends with 1007)
    {29, 4, ConsoleDumpBlocksCommand},          // dump disk blocks
    {30, 4, ConsoleRenameCommand},              // RENAME
    {31, 2, ConsoleRestoreCommand},             // RESTORE
    {32, 3, ConsoleRetensionCommand},           // retension tape
    {33, 2, ConsoleRewindCommand},              // rewind tape
    {34, 2, kUnknown},                          // unrecognised command
    {35, 4, ConsoleSetFileInfoCommand},         // SETFILEINFO
    {36, 4, ConsoleStatsCommand},               // server statistics
    {37, 3, ConsoleServerStatusCommand},        // server status screen
    {38, 2, ConsoleCancelCommand},              // cancel a tape operation, or set the stop flag
    {39, 2, ConsoleTapeListCommand},            // tape listing
    {40, 2, ConsoleTapeVolumesCommand},         // list the volumes on a tape
    {47, 2, ConsoleBackupListCommand},          // backup listing
    {48, 2, ConsoleBackupHeaderCommand},        // tape volume header of a backup file
    {42, 3, ConsoleUpdateCommand},              // update software
    {43, 1, kUnknown},                          // unrecognised command
    {44, 4, ConsoleVolumeHeaderCommand},        // volume header information
    {46, 1, kUnknown},                          // unrecognised command
    {51, 3, ConsoleStopServerCommand},          // stop the modules of a server
    {54, 3, ConsolePodsCheckCommand},           // warn when disk pods are still mounted
    {-1, 1, kUnknown},                          // end row
};

}  // namespace

const ConsoleCommand& ConsoleFindCommand(int32_t id) {
    for (const ConsoleCommand& row : kCommands)
        if (row.id == id || row.id == -1) return row;
    return kCommands[std::size(kCommands) - 1];
}

void ConsoleDispatch(FsConsoleContext* context) {
    ConsoleTakeCommandCwd();
    const ConsoleCommand& row = ConsoleFindCommand(CMCmdId(context->command));
    if (row.handler != ConsoleUnknownCommand && ConsoleLevel(context) < row.level) {
        ConsolePrintLine(&context->session, kNotAvailable);
        return;
    }
    row.handler(context);
}

int32_t ConsoleUnknownCommand(FsConsoleContext* context) {
    ConsolePrintLine(&context->session, kNotRecognised);
    return 1;
}
