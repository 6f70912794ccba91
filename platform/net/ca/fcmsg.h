// Console messages between a service's consoles (the disk server's FS
// consoles) and the console programs that reach them through the console
// agent: the message codes, the record each code carries, one codec per
// record for both ends, and the sends and receives of the records.
//
// Every record travels as the data of a console-agent message (msgType 7)
// whose code is its message code: a KDAT stream of the code's one item
// table (platform/kdat/kdat.h). Item ids are (code - 1000) * 256 + n, so a
// stream made for one code is no stream of another.
//
//   code  direction           record
//   1001  program -> console  CMCmd (cmcmd.h): a command, or the answer to
//                             an input request
//   1003  console -> program  none: the end of a command
//   1004  console -> program  FcText: output text
//   1005  console -> program  InputRequest: ask the user for a line
//   1006  program -> console  none: the console answers its prompt as 1004
//   1007  console -> program  none: the end of the logout command
//   1009  program -> console  LoginRequest (to the login console, task 0)
//   1010  console -> program  LoginReply
//   1011  console -> program  none: a forced logout (a login took over)
//   1012  program -> console  FcText: a text to broadcast
//   1013  program -> console  PasswordChangeRequest
//   1014  console -> program  FcStatus: the password change's status
//   1015  program -> console  none: the console answers its current
//                             directory as 1004
//   1016  program -> console  none: the console the login granted is
//                             taken up
//   1018  console -> program  SystemStateAnswer
//
// Record images (what the item tables describe; fields at fixed offsets,
// integers in host order as KDAT reads them; texts NUL-terminated inside
// their field):
//   1001 CMCmd, 8,492: u32 word 0 at 0, i32 id at 4, u16 parameter count
//        at 8, u16 switch count at 10, the texts at 12 (item of u32-counted
//        bytes, at most 8,476; only the bytes up to the last text travel),
//        their byte count (u32) at 8,488
//   1004, 1012 FcText, 1,028: u32 byte count at 0 (the text and its NUL),
//        the bytes at 4 (at most 1,024)
//   1005 InputRequest, 260: u32 mode at 0, prompt[256] at 4
//   1009 LoginRequest, 48: u32 level at 0, u8 takeOver at 4, password[36]
//        at 8, u8 noPasswordCheck at 44; bytes 5-7 and 45-47 are not read
//   1010 LoginReply, 268: i32 index at 0, i32 status at 4, prompt[257] at 8
//   1013 PasswordChangeRequest, 76: u32 level at 0, oldPassword[36] at 4,
//        newPassword[36] at 40
//   1014 FcStatus, 4: i32 status at 0
//   1018 SystemStateAnswer, 72: i32 state at 0, then the slot view that was
//        asked about: i8 server letter at 4, i32 result at 8, i32 slot
//        digit at 12, i32 module kind at 16, the slot's status record (i32
//        code at 20, three i32 arguments at 24), i32 volume number at 36,
//        volumeName[32] at 40
//
// Passwords travel as their stored forms; no call here logs, traces or
// keeps a record, and the images a call makes are cleared before it
// returns. Every call is thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net/ca/caclient.h"
#include "platform/net/ca/cmcmd.h"

enum ConsoleMsgCode : int32_t {
    kConsoleCommand = 1001,
    kConsoleNothingSent = 1002,  // never sent: a flush that had nothing to send
    kConsoleEndCommand = 1003,
    kConsoleText = 1004,
    kConsoleInputRequest = 1005,
    kConsolePromptRequest = 1006,
    kConsoleEndLogout = 1007,
    kConsoleLoginRequest = 1009,
    kConsoleLoginReply = 1010,
    kConsoleForcedLogout = 1011,
    kConsoleBroadcastText = 1012,
    kConsolePasswordChange = 1013,
    kConsolePasswordStatus = 1014,
    kConsoleCwdRequest = 1015,
    kConsoleLoginRelease = 1016,
    kConsoleSystemState = 1018,
};

inline constexpr size_t kConsolePasswordBytes = 36;
inline constexpr size_t kConsolePromptBytes = 257;
inline constexpr size_t kInputPromptBytes = 256;
inline constexpr size_t kConsoleTextBytes = 1024;
inline constexpr size_t kVolumeNameBytes = 32;

struct LoginRequest {
    uint32_t level = 0;
    uint8_t takeOver = 0;  // take over the last console of the level when in use
    char password[kConsolePasswordBytes] = {};
    uint8_t noPasswordCheck = 0;  // no password test
};

struct LoginReply {
    int32_t index = 0;  // the console within its level
    int32_t status = 0;
    char prompt[kConsolePromptBytes] = {};
};

struct PasswordChangeRequest {
    uint32_t level = 0;
    char oldPassword[kConsolePasswordBytes] = {};
    char newPassword[kConsolePasswordBytes] = {};
};

struct InputRequest {
    uint32_t mode = 0;
    char prompt[kInputPromptBytes] = {};
};

struct FcText {
    char text[kConsoleTextBytes] = {};
};

struct FcStatus {
    int32_t status = 0;
};

struct SystemStateAnswer {
    int32_t state = 0;
    int8_t letter = 0;
    int32_t result = 0;
    int32_t digit = 0;
    int32_t moduleKind = 0;
    int32_t statusCode = 0;
    int32_t statusArgs[3] = {};
    int32_t volumeNumber = 0;
    char volumeName[kVolumeNameBytes] = {};
};

// The record type of each code with data; codes without data have none.
//   1001 CMCmd, 1004 and 1012 FcText, 1005 InputRequest, 1009 LoginRequest,
//   1010 LoginReply, 1013 PasswordChangeRequest, 1014 FcStatus,
//   1018 SystemStateAnswer.

// The KDAT stream of `item`, a record of `code`'s type, into *stream. 0;
// kCaFailed for a code without a record, a null item or a text without
// its NUL inside its field; KDAT's status when the build fails.
int32_t FcDataItemToKdat(int32_t code, const void* item, std::vector<uint8_t>* stream);

// A fresh record of `code`'s type from the `length` bytes of `data`, in
// *item (free it with TvFree). 0; kCaFailed for a code without a record;
// kCaNoMemory; KDAT's status for bytes that are not a whole stream of the
// code's item table (kKdatDamaged also when items are missing, or a text
// does not end inside its field). Nothing is read past `length`.
int32_t FcKdatToDataItem(int32_t code, const uint8_t* data, uint32_t length, void** item);

// Sends `item` (null for a code without a record) as message `code` with
// `control` on connection connID of the session (CASendMsgOn). 0, the
// codec's status, or CASendMsgOn's.
int32_t FcCaRqstSend(CASession* session, int32_t connID, int32_t code, const void* item,
                     uint32_t control = 0);

// Sends `text` (cut to 1,023 bytes) as an unrequested 1004 on connection
// connID: the notices a console passes to its user while its own process
// may be waiting for the next message. Results as FcCaRqstSend.
int32_t FcCaBroadcastSend(CASession* session, int32_t connID, const char* text);

// Waits, without a time limit, for the answer of a request sent on
// connID: the next message of that connection, or the next notice of the
// agent (CAIsNotice), in *reply (free it with CARecvMsgDone). Messages of
// other connections are not answers: they are dropped. 0, or CARecvMsg's
// status.
int32_t FcCaRplyRecv(CASession* session, int32_t connID, CAMsg** reply);
