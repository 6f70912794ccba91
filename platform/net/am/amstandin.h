// The stand-in asset manager's file, "asset-manager.cfg" in the realm
// folder, read whole: one parser for Core's asset-manager calls
// (amclient.h, where the file's line kinds are documented) and for the
// stand-in asset manager on the console agent (tools/amstub).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/am/amclient.h"
#include "platform/net/am/amrecords.h"
#include "platform/net/sysarea/assetinfo.h"

struct AmStandInNode {
    uint32_t host = 0;  // the node's IPv4 address, host order
    AmNodeInfo info;
    std::u16string secondName;
};
struct AmStandInService {
    uint32_t node = 0;
    AmSvcDetail detail;
};
struct AmStandInFile {
    uint32_t asset = 0;
    bool exe = false;
    AssetFileRecord record;
};
struct AmStandInParms {
    uint32_t node = 0;
    uint32_t svc = 0;
    bool ml = false;
    std::string ascii[4];
    std::u16string text[4];
};
// An "answer TYPE JOB CODE" line.
struct AmStandInAnswer {
    int32_t dataType = 0;
    int32_t job = 0;
    int32_t code = 0;
};

struct AmStandIn {
    bool present = false;  // the file exists
    bool bad = false;      // a line is not valid: nothing else is filled
    std::string contents;  // the file's bytes (also of a bad file)
    std::vector<AmStandInNode> nodes;
    std::vector<AmStandInService> services;
    std::vector<AmStandInFile> files;
    std::vector<AmStandInParms> parms;
    uint32_t busy = 0;
    // The kinds only the stand-in on the console agent answers from.
    AmConfigRec config;
    std::vector<AmVendorRec> vendors;
    std::vector<AmAssetRec> assets;
    std::vector<AmUserRec> users;
    std::vector<AmCnstRec> constituents;
    std::string uprevLog;  // the path of the "uprevlog" line, "" without one
    std::vector<AmStandInAnswer> answers;
};

// Reads the file afresh. A file that is not there gives present false; a
// bad line gives bad true (and is reported on standard error once for each
// contents of the file). Thread safe.
AmStandIn AmStandInRead();
