// An FS console's messages over the console agent: its registration, the
// receive that reads and handles one message, the output buffer and its
// prints, the end of a command, input requests and yes/no questions, and
// the asynchronous notices to logged-in consoles. The message codes and
// records are the network library's (platform/net/fcmsg.h).
//
// Which connection a console answers: the twelve consoles of levels 2-4
// belong to the connection their login bound (console.h); the login
// console binds none and answers every connection. Texts from outside (a
// path, a name, a prompt) are only ever arguments of a format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/net/ca/caclient.h"
#include "platform/net/ca/cmcmd.h"
#include "platform/net/ca/fcmsg.h"

struct FsConsoleContext;

inline constexpr size_t kConsoleOutputBytes = 1024;  // one 1004: 1,023 characters and a NUL
inline constexpr size_t kConsoleBroadcastChars = 255;

// Results of ConsoleReceive besides 0 and the codes it handled.
inline constexpr int32_t kConsoleSessionGone = -9004;
inline constexpr int32_t kConsolePromptSent = -9005;

// The serving console's session: the console-agent session (with its own
// sessionEnded and outputSuppressed), the output buffer, the write position
// (the index of the NUL that ends the buffered text) and the connection this
// cycle answers (the one its last message came on). Used by its console's
// process alone, except through ConsoleBroadcast and a login's forced
// logout, which send on it with CASendMsgOn.
struct ConsoleSession {
    CASession agent;
    char buffer[kConsoleOutputBytes] = {};
    size_t writePos = 0;
    int32_t replyConn = 0;
};

// Registers the console's task (its instance) of "Primary File Svc", up
// to 8 tries 1 s apart while the agent is not ready. 0, or the agent's
// status after "Failed to register File Service console rc= %ld.\n".
int32_t ConsoleRegister(FsConsoleContext* context);

// Waits for the next message of the console and handles it: 0 with a
// command in the context's CMCmd; kConsoleSessionGone when the agent
// reports the end of the connection the console belongs to (another
// connection's end changes nothing); kConsolePromptSent; the code of a
// message handled or ignored here; or a receive or decode status.
int32_t ConsoleReceive(FsConsoleContext* context);

// Formats at most 1,023 characters into the output buffer, flushing first
// when they would reach its end. Nothing while output is suppressed. 0, or
// the flush's result.
int32_t ConsolePrintf(ConsoleSession* session, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// ConsolePrintf with "%s\r\n".
int32_t ConsolePrintLine(ConsoleSession* session, const char* text);
// Sends the buffered text as one 1004 and empties the buffer: the send's
// result; kConsoleNothingSent (1002) for an empty buffer; kConsoleSessionGone
// (nothing sent) when the connection being answered has ended, so that a
// command printing a long answer stops there.
int32_t ConsoleFlush(ConsoleSession* session);
// Sends the buffer as one 1004 even when it is empty, and empties it.
int32_t ConsoleSendOutput(ConsoleSession* session);
// Clears both session flags and empties the buffer.
void ConsoleBeginOutput(ConsoleSession* session);
// Flushes, then sends 1003 (1007 after the logout command).
int32_t ConsoleEndCommand(FsConsoleContext* context);
// Sends the forced logout (1011) on connection connID of a console that a
// login takes over (from the login console's process).
int32_t ConsoleForceLogout(FsConsoleContext* context, int32_t connID);

// Flushes, asks the connection being answered for a line (1005 with `mode`
// and at most 255 characters of `prompt`) and waits for it: 0 with the
// answer in *answer (a record without parameters when the answer was no
// command); or the agent's status. Only that connection answers; the end of
// that connection leaves the session's sessionEnded set and gives
// kConsoleSessionGone, at once for every later request of the command.
int32_t ConsoleRequestInput(ConsoleSession* session, uint32_t mode, const char* prompt,
                            CMCmd* answer);
// The mode of an input request for one line.
inline constexpr uint32_t kConsoleInputLine = 1;
// One line asked with `prompt` (ConsoleRequestInput, line mode): 0 with
// *word the line's first parameter, which *answer holds (null for a line
// without one); or the request's failure, *word then null.
int32_t ConsoleAskWord(ConsoleSession* session, const char* prompt, CMCmd* answer,
                       const char** word);
// Up to three tries of the question and " (Y/N)? ": true for an answer
// beginning with y or Y, false for n or N, and false after three other or
// empty answers (or a failed request).
bool ConsoleAskYesNo(ConsoleSession* session, const char* question);

// An asynchronous notice of at most 255 characters (longer: nothing is
// sent, 0). From a console's own process with a login (the login console
// always counts): to that console only; from any other process: to every
// operator console with a login, in index order, then the system and the
// superuser console. Sent on the connection each console belongs to (a
// console whose login has not been taken up gets none). The last send's
// result, 0 when nothing was sent.
int32_t ConsoleBroadcast(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Installs the output of the administration library (adminconsole.h):
// print goes to the console's buffer, broadcast to ConsoleBroadcast.
void ConsoleInstallAdminOps();
