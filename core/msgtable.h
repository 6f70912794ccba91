// Core's numbered messages: message id = 100 + index into a table of 142
// texts. The texts are printf formats; the message calls (messages.h) supply
// their arguments.
#pragma once

#include <cstdint>

inline constexpr int32_t kCoreMsgFirst = 100;
// Has to grow with each text added to the table, as the array size and the range check both follow
// from it.
inline constexpr int32_t kCoreMsgLast = 241;
// Both ends count, hence the + 1: 241 - 100 + 1 = 142.
inline constexpr int32_t kCoreMsgCount = kCoreMsgLast - kCoreMsgFirst + 1;

// The text of message `id`, "" for an id outside the table.
const char* CoreMsgText(int32_t id);

// The ids that Core's start-up and configuration code names.
inline constexpr int32_t kMsgInternalError = 127;  // "%s: Encountered an internal error %s."
// Takes no arguments, like 129 and 132; 131 takes the duplicate name.
inline constexpr int32_t kMsgAlreadyRunning = 128;
inline constexpr int32_t kMsgNoMemory = 129;
inline constexpr int32_t kMsgDuplicateName = 131;
inline constexpr int32_t kMsgTooManyServices = 132;
inline constexpr int32_t kMsgNotFound = 140;
inline constexpr int32_t kMsgDirNotFound = 141;  // "%s=\"%s\" file or directory not found."
inline constexpr int32_t kMsgMustBeDir = 142;
inline constexpr int32_t kMsgMustBeFlat = 143;
inline constexpr int32_t kMsgMkdirFailed = 144;
inline constexpr int32_t kMsgCreateFailed = 145;
inline constexpr int32_t kMsgReadFailed = 146;
inline constexpr int32_t kMsgWriteFailed = 147;
inline constexpr int32_t kMsgAccessDenied = 148;
inline constexpr int32_t kMsgReadOnly = 149;
inline constexpr int32_t kMsgInUse = 150;
inline constexpr int32_t kMsgUnexpectedEof = 152;
inline constexpr int32_t kMsgEnvUndefined = 153;
inline constexpr int32_t kMsgEnvUnreadable = 154;
inline constexpr int32_t kMsgEnvInvalid = 155;
// Two integers, the lowest and then the highest accepted value.
inline constexpr int32_t kMsgIntegerRange = 162;
inline constexpr int32_t kMsgInvalidFile = 163;
// Three strings: keyword, section, file.
inline constexpr int32_t kMsgInvalidKeyword = 164;
// Four strings, the rejected value first and then the three of kMsgInvalidKeyword in the same
// order.
inline constexpr int32_t kMsgInvalidValue = 165;
inline constexpr int32_t kMsgBadRealmNumber = 167;
inline constexpr int32_t kMsgNoRealmName = 168;
inline constexpr int32_t kMsgNoExecutable = 169;
inline constexpr int32_t kMsgNoServiceName = 170;
inline constexpr int32_t kMsgNoServiceType = 171;
// The log's name as a string, then the error as an integer.
inline constexpr int32_t kMsgLogInitFailed = 172;
inline constexpr int32_t kMsgBadFormat = 181;
inline constexpr int32_t kMsgNoExeForService = 182;
inline constexpr int32_t kMsgFileCorrupted = 189;
inline constexpr int32_t kMsgFileIncompatible = 190;
inline constexpr int32_t kMsgUpdateFailed = 194;
// The variant without a command number; 105 has the same wording but expects the number first.
inline constexpr int32_t kMsgFsTrouble = 136;
inline constexpr int32_t kMsgNoAssetManager = 202;
inline constexpr int32_t kMsgAdapterNumber = 204;
inline constexpr int32_t kMsgAdapterAddress = 207;
// Printed with %hd, so only the low 16 bits of the argument show.
inline constexpr int32_t kMsgRealmNumber = 209;
inline constexpr int32_t kMsgDiskFull = 213;
inline constexpr int32_t kMsgBadTransport = 219;
inline constexpr int32_t kMsgBadRealm = 220;
inline constexpr int32_t kMsgTransportTcpIp = 222;
inline constexpr int32_t kMsgBadHomeAdapter = 224;
inline constexpr int32_t kMsgNoTcpIp = 227;
inline constexpr int32_t kMsgRealmLookup = 230;
// Both arguments are strings, so an error number must be turned into text first.
inline constexpr int32_t kMsgDirApiError = 238;
inline constexpr int32_t kMsgPfsExists = 133;
inline constexpr int32_t kMsgAmExists = 134;
inline constexpr int32_t kMsgDirExists = 135;
inline constexpr int32_t kMsgFsNotResponding = 137;
inline constexpr int32_t kMsgAmNotResponding = 138;
inline constexpr int32_t kMsgDirNotResponding = 139;
inline constexpr int32_t kMsgConsoleRegisterFailed = 173;
inline constexpr int32_t kMsgCheckingPfs = 174;
inline constexpr int32_t kMsgCheckingAm = 175;
// Read size first, then write size, both integers.
inline constexpr int32_t kMsgVdpSizes = 176;
inline constexpr int32_t kMsgRebootRequired = 179;
inline constexpr int32_t kMsgUpdateRestarting = 180;
inline constexpr int32_t kMsgStartFailed = 183;
// Shown in hexadecimal: exit code 20 appears as 0x14. The monitor sends it right after
// kMsgAbnormalEnd, since it names no service itself.
inline constexpr int32_t kMsgErrorCode = 184;
inline constexpr int32_t kMsgAbnormalEnd = 185;
// Follows 185 and 184 when the entry has no restart flag.
inline constexpr int32_t kMsgNoAutoRestart = 186;
inline constexpr int32_t kMsgStarting = 187;
inline constexpr int32_t kMsgStarted = 188;
inline constexpr int32_t kMsgCheckingSoftware = 191;
inline constexpr int32_t kMsgUpdatingSoftware = 192;
// A single star without a line break, so repeated marks line up behind kMsgUpdatingSoftware.
inline constexpr int32_t kMsgUpdateMark = 193;
inline constexpr int32_t kMsgSoftwareUpdated = 195;
inline constexpr int32_t kMsgNoUpdateNeeded = 196;
inline constexpr int32_t kMsgStopFailed = 197;
inline constexpr int32_t kMsgStopping = 198;
inline constexpr int32_t kMsgStopped = 199;
// For a child that ended with 20003, whether or not Core ends with it.
inline constexpr int32_t kMsgExited = 200;
inline constexpr int32_t kMsgInitialInstall = 201;
inline constexpr int32_t kMsgAmInitializing = 214;
inline constexpr int32_t kMsgAmStillTrying = 216;
inline constexpr int32_t kMsgSvcCfgFailed = 203;
// The second argument is the plural ending: 3 and "s" give "Configuring 3 additional services: ".
inline constexpr int32_t kMsgConfiguring = 239;
// Continues the line of kMsgConfiguring, as it has no line break.
inline constexpr int32_t kMsgConfigProgress = 240;
// Sent for both kinds of reset, whether or not a restart follows.
inline constexpr int32_t kMsgExitedOnReset = 215;
inline constexpr int32_t kMsgInitialized = 218;
inline constexpr int32_t kMsgPfsInitializing = 223;
inline constexpr int32_t kMsgCheckingDir = 225;
inline constexpr int32_t kMsgDirInitializing = 226;
inline constexpr int32_t kMsgUpdateInProgress = 228;
inline constexpr int32_t kMsgUpdateCompleted = 229;
inline constexpr int32_t kMsgFindRootFailed = 231;
inline constexpr int32_t kMsgFindRootFsFailed = 232;
inline constexpr int32_t kMsgFindRootAmFailed = 233;
// Unlike the console messages, the three questions begin without a line break.
inline constexpr int32_t kMsgFsDelayQuestion = 234;
inline constexpr int32_t kMsgAmDelayQuestion = 235;
inline constexpr int32_t kMsgDirDelayQuestion = 236;
inline constexpr int32_t kMsgResponseTimeoutTitle = 237;
