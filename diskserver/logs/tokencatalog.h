// The catalogue cache of a token context and the building of message texts.
#pragma once

#include <cstdint>

#include "diskserver/logs/tokenctx.h"

inline constexpr uint32_t kTokenLanguageChars = 15;

// One catalogue loaded through a context.
struct TokenCatalog {
    int32_t handle = 0;  // Glossa's
    uint32_t catalogue = 0;
    uint32_t variant = 0;
    char language[kTokenLanguageChars + 1] = {};
};

// The Glossa handle of `catalogue` in `language` (null: the locale's
// default), 0 when none: a catalogue of the same number and language
// (compared on 15 characters; the variant is not compared) loaded through
// the context before, else a new load (TokenCatalogLoad).
int32_t TokenCatalogGet(TokenCtx* ctx, const char* language, uint32_t catalogue,
                        uint32_t variant);
// Loads a catalogue with MMLoadMsgs and records it in the context: its
// handle, or 0 when the load (or memory) fails.
int32_t TokenCatalogLoad(TokenCtx* ctx, const char* language, uint32_t catalogue,
                         uint32_t variant);
// The text of a message (valid while the context lives), or null.
const MChar* TokenCatalogText(TokenCtx* ctx, const char* language, uint32_t catalogue,
                              uint32_t variant, uint32_t id);
// `text` with its inserts (MMFormatMsg) as a new string from the context,
// built in 256 units, then 512, 768, ... while the result does not fit, up
// to kTokenTextMaxUnits; null beyond that or on failure.
inline constexpr int32_t kTokenTextMaxUnits = 64 * 1024;
MChar* TokenFormatText(TokenCtx* ctx, const MChar* text, int32_t count, const MChar* const* texts);
