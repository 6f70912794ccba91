// File-service request types, their trace names and transaction classes
// (the statuses are in fsstatus.h). Shared by the disk server's
// dispatcher and workers and by the disk-service client library.
#pragma once

#include <cstdint>

// Request types are even; the response to request n is n + 1.
enum VdRequestType : int8_t {
    VD_READ_REQUEST = 0,
    VD_READ_RESPONSE = 1,
    VD_WRITE_REQUEST = 2,
    VD_WRITE_RESPONSE = 3,
    VD_GETFILESTATUS_REQUEST = 4,
    VD_GETFILESTATUS_RESPONSE = 5,
    VD_SETFILESTATUS_REQUEST = 6,
    VD_SETFILESTATUS_RESPONSE = 7,
    VD_GETICONINFO_REQUEST = 8,
    VD_GETICONINFO_RESPONSE = 9,
    VD_SETICONINFO_REQUEST = 10,
    VD_SETICONINFO_RESPONSE = 11,
    VD_CREATE_REQUEST = 12,
    VD_CREATE_RESPONSE = 13,
    VD_DELETE_REQUEST = 14,
    VD_DELETE_RESPONSE = 15,
    VD_MAPNAME_REQUEST = 16,
    VD_MAPNAME_RESPONSE = 17,
    VD_MOVE_REQUEST = 18,
    VD_MOVE_RESPONSE = 19,
    VD_COPY_REQUEST = 20,
    VD_COPY_RESPONSE = 21,
    VD_RENAME_REQUEST = 22,
    VD_RENAME_RESPONSE = 23,
    VD_OPENVALIDATE_REQUEST = 24,
    VD_OPENVALIDATE_RESPONSE = 25,
    VD_DEREFFILE_REQUEST = 26,
    VD_DEREFFILE_RESPONSE = 27,
    VD_GETOPTIONS_REQUEST = 28,
    VD_GETOPTIONS_RESPONSE = 29,
    VD_SETOPTIONS_REQUEST = 30,
    VD_SETOPTIONS_RESPONSE = 31,
    VD_REPLACE_REQUEST = 32,
    VD_REPLACE_RESPONSE = 33,
    VD_RMTCOPY_REQUEST = 34,
    VD_RMTCOPY_RESPONSE = 35,
    VD_RMTCOPY_CMPT_REQUEST = 36,
    VD_RMTCOPY_CMPT_RESPONSE = 37,
    VD_RMT_REVERSE_CMPT_REQUEST = 38,
    VD_RMT_REVERSE_CMPT_RESPONSE = 39,
    VD_RMT_REVERSE_REQUEST = 40,
    VD_RMT_REVERSE_RESPONSE = 41,
    VD_GETTREESIZE_REQUEST = 42,
    VD_GETTREESIZE_RESPONSE = 43,
    VD_TRUNCATE_REQUEST = 44,
    VD_TRUNCATE_RESPONSE = 45,
    VD_CREATE_WITH_DATE_REQUEST = 46,
    VD_CREATE_WITH_DATE_RESPONSE = 47,
    VD_911_ERROR_LOG_REQUEST = 48,
    VD_911_ERROR_LOG_RESPONSE = 49,
};

// Number of named types (0 to 49).
inline constexpr int32_t kVdRequestTypeCount = 50;

// Transaction classes (`transClass`): how the dispatcher keeps a request and
// how long it lives. Responses, and every type outside 0-49, are class 0.
inline constexpr int32_t kTransStreamed = 1;
inline constexpr int32_t kTransRepeatable = 2;
inline constexpr int32_t kTransUnrepeatable = 4;

// The trace name of `type` (0-49), exactly as the trace prints it; "?" for
// any other value. Never null.
const char* VdRequestTypeName(int32_t type);

// The transaction class of `type`: 1, 2 or 4 for a request, 0 for a response
// or a type outside 0-49.
int32_t VdTransClass(int32_t type);

// True for the request types that may span several packets (write, set
// options, 911 report); every other request is one packet.
bool VdMultiPacketType(int32_t type);
