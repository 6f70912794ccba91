// The replies of the asset-manager console's data types 1 to 20: the
// dispatcher and the reply handlers, by job.
#pragma once

#include <cstdint>

#include "platform/net/am/amclient.h"

// The reply's data type must be valid and its items of the type's record
// size (else kAmInvalidDataType, logged); a nonzero
// transaction result prints "Command: %s %s. ERROR(=%ld): %s\n"; else the
// data type's reply handler. 0 otherwise.
int32_t AmRplyDispatch(int32_t transactionResult, int32_t job, const AmArray* reply);

int32_t AmConfigReply(int32_t job, const AmArray* reply);
int32_t AmVendorReply(int32_t job, const AmArray* reply);
int32_t AmAssetReply(int32_t job, const AmArray* reply);
int32_t AmFileListReply(int32_t job, const AmArray* reply);
int32_t AmAsciiParmReply(int32_t job, const AmArray* reply);
int32_t AmMlParmReply(int32_t job, const AmArray* reply);
int32_t AmCnstAssetReply(int32_t job, const AmArray* reply);
int32_t AmNodeReply(int32_t job, const AmArray* reply);
int32_t AmUserReply(int32_t job, const AmArray* reply);
int32_t AmDetailsReply(int32_t job, const AmArray* reply);
