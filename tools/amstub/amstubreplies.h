// What the stand-in asset manager answers: the reply of a list request and
// of an SA-tool request, from the stand-in's file as AmStandInRead gives it,
// and the decoded text of every request for its request file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/am/amclient.h"
#include "platform/net/am/amstandin.h"

// The reply of a list request: its code and its array (the request's data
// type and job; null only when memory ran out).
struct AmStubReply {
    int32_t code = 0;
    AmArray* array = nullptr;
};
AmStubReply AmStubListReply(const AmStandIn& file, const AmArray* request);

// The reply of an SA-tool request of `type` whose data is `data` (the
// request's stream, `length` bytes): the reply type and its message data.
// `mapPath` maps the uprev log's path to a file id (or a negative status).
struct AmStubSaReply {
    int32_t type = 0;
    std::vector<uint8_t> data;
};
using AmStubMapPath = int32_t (*)(const std::string& path);
AmStubSaReply AmStubSaAnswer(const AmStandIn& file, int32_t type, const uint8_t* data,
                             uint32_t length, AmStubMapPath mapPath);

// One line for the request file: "type=T job=J" and each field of each
// item by name, or for an SA-tool request "type=T job=0" and its vendor id.
std::string AmStubDescribeList(const AmArray* request);
std::string AmStubDescribeSa(int32_t type, const uint8_t* data, uint32_t length);
