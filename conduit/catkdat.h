// Conduit's peer encoding: a CAMsg travels between Conduits as a KDAT stream
// of its header words with the data inline, framed by TvXTISendMsg; a
// service identity (svcInfo) travels in the data of the access handshake as
// a KDAT stream too. The item tables describe the stored images: the 44-byte
// header of camsg.h (words 0 to 9, then the data at byte 40 in place of the
// data word) and the 164-byte image of EncodeSvcInfo (svctable.h).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kdat/kdat.h"
#include "platform/net/ca/camsg.h"
#include "platform/net/sysarea/svctable.h"

// A message decoded from a peer: the record and its own data part.
struct CatPeerMsg {
    CAMsg msg;                  // msg.data points into `data` (null for none)
    std::vector<uint8_t> data;  // dataLen bytes
};

// Stores the network library's item table of a network address in the
// net-address row of the svcInfo table (start-up step; before any encoding).
void CatSetNetAddrTable(const KdatItem* table);
// The item tables: the CAMsg table (11 rows) and the svcInfo table.
const KdatItem* CatCAMsgItems();
const KdatItem* CatSvcInfoItems();

// The stream of `msg` (totalLength = 44 + dataLen bytes). 0, kCaNoMemory, or
// kCaFailed when the lengths disagree or the stream cannot be built.
int32_t CatCAMsgToKdat(const CAMsg& msg, uint32_t totalLength, std::vector<uint8_t>* stream);
// The longest stream a message can make (one with kCaMaxData bytes of
// data): a peer's frame beyond it holds no message, and is refused before
// anything is allocated for it.
uint32_t CatMaxPeerFrame();
// A message from a peer's stream: 0, kCaNoMemory, or kCaFailed for a damaged
// stream, data above kCaMaxData, or a dataLen that is not the data's length.
int32_t CatKdatToCAMsg(const void* stream, uint32_t streamLength, CatPeerMsg* out);
// The KDAT parse callback of CatKdatToCAMsg: gives the data part (user is the
// CatPeerMsg); null for 0 bytes or more than kCaMaxData.
void* CatKdatDataCallback(void* user, const KdatItem* row, uint32_t byteLength);
// An identity from its stream: 0, or KDAT's (negative) code.
int32_t CatKdatToSvcInfo(const void* stream, uint32_t streamLength, SvcInfo* out);
// The stream of an identity: 0, kCaNoMemory or kCaFailed; on failure the
// stream is empty.
int32_t CatSvcInfoToKdat(const SvcInfo& svc, std::vector<uint8_t>* stream);
