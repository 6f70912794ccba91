// The FS console's installation and update commands: install (id 19) and
// update (id 42) the software of the System disk from an image file, and
// write an installation or update image of it to a host file
// (MAKEFILEIMAGE, id 21) or to a tape (MAKETAPE, id 22). The images
// themselves are installtape.h's. All return 1.
#pragma once

#include <cstddef>
#include <cstdint>

struct FsConsoleContext;
struct TransferRequest;

// INSTALL [file] and UPDATE [file]: the file named, else ZORLO_INSTALL_FILE.
int32_t ConsoleInstallCommand(FsConsoleContext* context);
int32_t ConsoleUpdateCommand(FsConsoleContext* context);
// MAKEFILEIMAGE file and MAKETAPE slot, with the image switches.
int32_t ConsoleMakeFileImageCommand(FsConsoleContext* context);
int32_t ConsoleMakeTapeCommand(FsConsoleContext* context);

// The longest name of an installation file.
inline constexpr size_t kInstallNameChars = 259;

// One image switch by its first character in either case: i an
// installation image, u an update image, p the file or tape is kept, f the
// scope below "Overlays|" (ConsoleScopeSwitch); others are skipped. False
// when the scope would be too long.
bool ConsoleImageSwitch(const char* text, TransferRequest& t);

// Builds the request's scope from file names typed at its console, after
// "Press Enter when done...": each name of each answer to "File name: ",
// separated by ',', until an empty answer or the end of the console's
// input. A name that would make the list reach 481 characters is left out,
// with a line saying so.
void ConsoleScopeList(TransferRequest& t);
