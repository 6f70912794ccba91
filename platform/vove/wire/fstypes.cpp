// Request-type names and transaction classes.
#include "platform/vove/wire/fstypes.h"

namespace {

// Indexed by type: the trace's own texts, kept exactly as they have always
// been printed (a blank ends the deref response; the reverse-compatible
// response is spelt "REPONSE"), since trace readers match them.
constexpr const char* kTypeNames[kVdRequestTypeCount] = {
    "VD_READ_REQUEST",
    "VD_READ_RESPONSE",
    "VD_WRITE_REQUEST",
    "VD_WRITE_RESPONSE",
    "VD_GETFILESTATUS_REQUEST",
    "VD_GETFILESTATUS_RESPONSE",
    "VD_SETFILESTATUS_REQUEST",
    "VD_SETFILESTATUS_RESPONSE",
    "VD_GETICONINFO_REQUEST",
    "VD_GETICONINFO_RESPONSE",
    "VD_SETICONINFO_REQUEST",
    "VD_SETICONINFO_RESPONSE",
    "VD_CREATE_REQUEST",
    "VD_CREATE_RESPONSE",
    "VD_DELETE_REQUEST",
    "VD_DELETE_RESPONSE",
    "VD_MAPNAME_REQUEST",
    "VD_MAPNAME_RESPONSE",
    "VD_MOVE_REQUEST",
    "VD_MOVE_RESPONSE",
    "VD_COPY_REQUEST",
    "VD_COPY_RESPONSE",
    "VD_RENAME_REQUEST",
    "VD_RENAME_RESPONSE",
    "VD_OPENVALIDATE_REQUEST",
    "VD_OPENVALIDATE_RESPONSE",
    "VD_DEREFFILE_REQUEST",
    "VD_DEREFFILE_RESPONSE ",
    "VD_GETOPTIONS_REQUEST",
    "VD_GETOPTIONS_RESPONSE",
    "VD_SETOPTIONS_REQUEST",
    "VD_SETOPTIONS_RESPONSE",
    "VD_REPLACE_REQUEST",
    "VD_REPLACE_RESPONSE",
    "VD_RMTCOPY_REQUEST",
    "VD_RMTCOPY_RESPONSE",
    "VD_RMTCOPY_CMPT_REQUEST",
    "VD_RMTCOPY_CMPT_RESPONSE",
    "VD_RMT_REVERSE_CMPT_REQUEST",
    "VD_RMT_REVERSE_CMPT_REPONSE",
    "VD_RMT_REVERSE_REQUEST",
    "VD_RMT_REVERSE_RESPONSE",
    "VD_GETTREESIZE_REQUEST",
    "VD_GETTREESIZE_RESPONSE",
    "VD_TRUNCATE_REQUEST",
    "VD_TRUNCATE_RESPONSE",
    "VD_CREATE_WITH_DATE_REQUEST",
    "VD_CREATE_WITH_DATE_RESPONSE",
    "VD_911_ERROR_LOG_REQUEST",
    "VD_911_ERROR_LOG_RESPONSE",
};

// Class of each request type, indexed by type / 2.
constexpr int8_t kRequestClasses[kVdRequestTypeCount / 2] = {
    kTransStreamed,      // 0 read
    kTransStreamed,      // 2 write
    kTransRepeatable,    // 4 get file status
    kTransRepeatable,    // 6 set file status
    kTransRepeatable,    // 8 get icon info
    kTransRepeatable,    // 10 set icon info
    kTransUnrepeatable,  // 12 create
    kTransUnrepeatable,  // 14 delete
    kTransRepeatable,    // 16 map name
    kTransUnrepeatable,  // 18 move
    kTransUnrepeatable,  // 20 copy
    kTransRepeatable,    // 22 rename
    kTransRepeatable,    // 24 open validate
    kTransRepeatable,    // 26 deref file
    kTransStreamed,      // 28 get options
    kTransStreamed,      // 30 set options
    kTransUnrepeatable,  // 32 replace
    kTransRepeatable,    // 34 remote copy
    kTransRepeatable,    // 36 remote copy, compatible
    kTransRepeatable,    // 38 reverse copy, compatible
    kTransRepeatable,    // 40 reverse copy
    kTransRepeatable,    // 42 tree size
    kTransUnrepeatable,  // 44 truncate
    kTransUnrepeatable,  // 46 create with date
    kTransStreamed,      // 48 911 report
};

bool InRange(int32_t type) {
    return type >= 0 && type < kVdRequestTypeCount;
}

}  // namespace

const char* VdRequestTypeName(int32_t type) {
    return InRange(type) ? kTypeNames[type] : "?";
}

int32_t VdTransClass(int32_t type) {
    if (!InRange(type) || type % 2 != 0) return 0;
    return kRequestClasses[type / 2];
}

bool VdMultiPacketType(int32_t type) {
    return type == VD_WRITE_REQUEST || type == VD_SETOPTIONS_REQUEST ||
           type == VD_911_ERROR_LOG_REQUEST;
}
