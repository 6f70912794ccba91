// Core's numbered messages: message id = 100 + index into a table of 142
// texts. The texts are printf formats; the message calls (messages.h) supply
// their arguments.
#pragma once

#include <cstdint>

inline constexpr int32_t kCoreMsgFirst = 100;
inline constexpr int32_t kCoreMsgLast = 241;
inline constexpr int32_t kCoreMsgCount = kCoreMsgLast - kCoreMsgFirst + 1;

// The text of message `id`, "" for an id outside the table.
const char* CoreMsgText(int32_t id);

// The ids that Core's start-up and configuration code names.
inline constexpr int32_t kMsgInternalError = 127;  // "%s: Encountered an internal error %s."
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
inline constexpr int32_t kMsgIntegerRange = 162;
inline constexpr int32_t kMsgInvalidFile = 163;
inline constexpr int32_t kMsgInvalidKeyword = 164;
inline constexpr int32_t kMsgInvalidValue = 165;
inline constexpr int32_t kMsgBadRealmNumber = 167;
inline constexpr int32_t kMsgNoRealmName = 168;
inline constexpr int32_t kMsgNoExecutable = 169;
inline constexpr int32_t kMsgNoServiceName = 170;
inline constexpr int32_t kMsgNoServiceType = 171;
inline constexpr int32_t kMsgLogInitFailed = 172;
inline constexpr int32_t kMsgBadFormat = 181;
inline constexpr int32_t kMsgNoExeForService = 182;
inline constexpr int32_t kMsgFileCorrupted = 189;
inline constexpr int32_t kMsgFileIncompatible = 190;
inline constexpr int32_t kMsgUpdateFailed = 194;
inline constexpr int32_t kMsgFsTrouble = 136;
inline constexpr int32_t kMsgNoAssetManager = 202;
inline constexpr int32_t kMsgAdapterNumber = 204;
inline constexpr int32_t kMsgAdapterAddress = 207;
inline constexpr int32_t kMsgRealmNumber = 209;
inline constexpr int32_t kMsgDiskFull = 213;
inline constexpr int32_t kMsgBadTransport = 219;
inline constexpr int32_t kMsgBadRealm = 220;
inline constexpr int32_t kMsgTransportTcpIp = 222;
inline constexpr int32_t kMsgBadHomeAdapter = 224;
inline constexpr int32_t kMsgNoTcpIp = 227;
inline constexpr int32_t kMsgRealmLookup = 230;
inline constexpr int32_t kMsgDirApiError = 238;
