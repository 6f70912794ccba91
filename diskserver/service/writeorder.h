// The order of the writes to one file. Two writes of one file are
// serialised by its descriptor anyway, but FileService processes that take
// them from "fileServiceMbox" at once meet at the descriptor in any order: a
// client's appends in flight then overtake one another and are refused as
// beyond the end (-106). So a write whose file is being written by a
// FileService process waits behind it, and that process runs the file's
// queued writes one after the other, in the order their last packets came,
// before it takes other work; no process sleeps on another's descriptor.
//
// Thread safe: the dispatcher queues, the FileService processes take.
#pragma once

#include "diskserver/service/tranobj.h"

// For the dispatcher, with a complete posted write transaction: true when
// it is queued behind the write of its file that a FileService process
// holds (it is that process's now); false when the file is held for it and
// the caller puts it into "fileServiceMbox". The file is the first packet's
// FileId, kept in tran->firstArg.
bool VdWriteOrderQueue(TranObj* tran);
// For the FileService process that ran a write to `file` (taken from the
// mailbox or from here): the next write queued for that file, which the
// process runs next; null when none is queued, and the file is let go.
TranObj* VdWriteOrderNext(FileId file);
