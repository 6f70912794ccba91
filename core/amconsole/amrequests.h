// The requests of the asset-manager console's data types 1 to 20: which
// record a command fills, with which prompts, and the table of the data
// types' input and reply handlers.
#pragma once

#include <cstdint>

#include "platform/net/am/amclient.h"

// An input handler: sets *request (null when none) and *requestJob (the job
// when a request is to be sent, else 0). 0, or the failure's code.
using AmInputHandler = int32_t (*)(int32_t job, AmArray** request, int32_t* requestJob);
// A reply handler: shows or passes over the reply of `job`. 0.
using AmReplyHandler = int32_t (*)(int32_t job, const AmArray* reply);

// One row per data type 0 to 20; rows without handlers are empty.
struct AmDataTypeEntry {
    AmInputHandler input;
    AmReplyHandler reply;
};
inline constexpr int32_t kAmLastListType = 20;
extern const AmDataTypeEntry kAmDataTypes[kAmLastListType + 1];

// Builds a request of one item: mode 2 gives the request array of `job`;
// mode 1 collects the item and sends nothing (job 0).
inline constexpr int32_t kAmCollectOnly = 1;
inline constexpr int32_t kAmSendItem = 2;
using AmItemRoutine = void (*)(uint8_t* item);
int32_t AmListInput(int32_t listType, AmItemRoutine routine, AmArray** request, int32_t job,
                    int32_t mode, int32_t* requestJob);
// An empty list of the data type as the request of `job`.
int32_t AmStdRqst(int32_t listType, AmArray** request, int32_t job, int32_t* requestJob);

int32_t AmQuitInput(int32_t job, AmArray** request, int32_t* requestJob);
int32_t AmHelpInput(int32_t job, AmArray** request, int32_t* requestJob);
int32_t AmConfigInput(int32_t job, AmArray** request, int32_t* requestJob);
int32_t AmVendorInput(int32_t job, AmArray** request, int32_t* requestJob);
int32_t AmAssetInput(int32_t job, AmArray** request, int32_t* requestJob);
int32_t AmExeListInput(int32_t job, AmArray** request, int32_t* requestJob);
int32_t AmDllListInput(int32_t job, AmArray** request, int32_t* requestJob);
int32_t AmDAsciiParmInput(int32_t job, AmArray** request, int32_t* requestJob);
int32_t AmDMlParmInput(int32_t job, AmArray** request, int32_t* requestJob);
int32_t AmCnstAssetInput(int32_t job, AmArray** request, int32_t* requestJob);
int32_t AmNodeInput(int32_t job, AmArray** request, int32_t* requestJob);
int32_t AmDetailsInput(int32_t job, AmArray** request, int32_t* requestJob);
int32_t AmAsciiParmInput(int32_t job, AmArray** request, int32_t* requestJob);
int32_t AmMlParmInput(int32_t job, AmArray** request, int32_t* requestJob);
int32_t AmUserInput(int32_t job, AmArray** request, int32_t* requestJob);
