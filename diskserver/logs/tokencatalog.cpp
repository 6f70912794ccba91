// The catalogue cache of a token context and the building of texts.
#include "diskserver/logs/tokencatalog.h"

#include <cstring>

#include "diskserver/logs/tokenlist.h"
#include "platform/glossa/glossa.h"

namespace {

// Finds message catalogues by language and number, loading each on first request, and builds
// message texts with inserts. TokenCatalogGet searches the context's list and falls back to
// TokenCatalogLoad, which adds a record there; the context's destruction later unloads the
// handles. TokenFormatText needs no catalogue: it formats into growing scratch buffers and returns
// a copy of the right length.
constexpr int32_t kFirstUnits = 256;
constexpr int32_t kStepUnits = 256;

struct CatalogKey {
    const char* language;
    uint32_t catalogue;
};

// A non-zero result ends the TokenListFind search. The comparison stops at the length the record
// stores, so a longer language name still matches its own cut copy.
int32_t SameCatalog(TokenListNode* node, void* arg) {
    const auto* key = static_cast<const CatalogKey*>(arg);
    const auto* c = static_cast<const TokenCatalog*>(TokenListData(node));
    return c->catalogue == key->catalogue &&
           std::strncmp(c->language, key->language, kTokenLanguageChars) == 0;
}

}  // namespace

int32_t TokenCatalogGet(TokenCtx* ctx, const char* language, uint32_t catalogue,
                        uint32_t variant) {
    if (ctx == nullptr) return 0;
    if (language == nullptr) language = GetLocDefLanguage();
    if (language == nullptr) return 0;
    CatalogKey key{language, catalogue};
    if (TokenListNode* node = TokenListFind(ctx->catalogs, SameCatalog, &key))
        return static_cast<const TokenCatalog*>(TokenListData(node))->handle;
    return TokenCatalogLoad(ctx, language, catalogue, variant);
}

int32_t TokenCatalogLoad(TokenCtx* ctx, const char* language, uint32_t catalogue,
                         uint32_t variant) {
    if (ctx == nullptr || language == nullptr) return 0;
    const int32_t handle = MMLoadMsgs(language, catalogue, variant, 0);
    if (handle < 1) return 0;
    auto* record = static_cast<TokenCatalog*>(TokenAlloc(ctx, sizeof(TokenCatalog)));
    // Linking comes before filling, so a failure here has only the record and the handle to undo.
    // TokenFree accepts the null record of a failed allocation.
    if (record == nullptr || TokenListAppend(ctx->catalogs, record) == nullptr) {
        TokenFree(ctx, record);
        MMUnloadMsgs(handle);
        return 0;
    }
    record->handle = handle;
    record->catalogue = catalogue;
    record->variant = variant;
    // TokenAlloc cleared the record and the array has one char more than is copied, so the name
    // stays terminated even when it is cut at 15.
    std::strncpy(record->language, language, kTokenLanguageChars);
    return handle;
}

const MChar* TokenCatalogText(TokenCtx* ctx, const char* language, uint32_t catalogue,
                              uint32_t variant, uint32_t id) {
    const int32_t handle = TokenCatalogGet(ctx, language, catalogue, variant);
    return handle != 0 ? MMGetMsgStr(handle, id) : nullptr;
}

MChar* TokenFormatText(TokenCtx* ctx, const MChar* text, int32_t count,
                       const MChar* const* texts) {
    for (int32_t units = kFirstUnits; units <= kTokenTextMaxUnits; units += kStepUnits) {
        auto* buf = static_cast<MChar*>(TokenAlloc(ctx, (static_cast<size_t>(units) + 1) *
                                                            sizeof(MChar)));
        if (buf == nullptr) return nullptr;
        // The size passed counts the extra unit of the buffer, so the first try offers 257 units.
        const int32_t rc = MMFormatMsg(buf, units + 1, text, count, texts);
        if (rc >= 1) {
            // The copy takes only the text's length plus its terminator. If it fails, the scratch
            // buffer is still freed and null is returned.
            MChar* copy = TokenMStrDup(ctx, buf);
            TokenFree(ctx, buf);
            return copy;
        }
        TokenFree(ctx, buf);
        // Only a buffer that is too small is worth another try; any other result below 1 would
        // fail at every size.
        if (rc != kGlossaBufferTooSmall) return nullptr;
    }
    return nullptr;
}
