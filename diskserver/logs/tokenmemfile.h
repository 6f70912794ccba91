// The memory file: file operations over a byte TokenArray (grow step 512),
// so that a token stream can write into memory. The open argument is the
// token context; the handle is the array. Written data always goes to the
// end (a positioned write only moves the read cursor first); reads take
// bytes from the read cursor.
#pragma once

#include "diskserver/logs/tokenstream.h"

extern const TokenFileOps kTokenMemFileOps;

// A stream on a new memory file, opened for writing; null on failure.
TokenStream* TokenMemStreamCreate(TokenCtx* ctx);
