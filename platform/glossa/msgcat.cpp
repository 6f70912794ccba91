// Message catalogues: the default language, start-up, loading and parsing
// catalogue files, the table of loaded catalogues behind handles, and the
// building of a message from its text and inserts.
#include <dirent.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/glossa/glossa.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "strings/mstr.h"

namespace {

constexpr char kDefaultLanguage[] = "en";

struct Catalog {
    std::unordered_map<uint32_t, std::u16string> texts;
};

// Loaded catalogues by handle. Handles count up from 1 and skip the ones in
// use after a wrap.
struct CatalogTable {
    // Guards both fields below. Files are read and parsed before it is taken, so slow disk work
    // does not hold up look-ups in other threads.
    std::mutex lock;
    std::map<int32_t, std::unique_ptr<Catalog>> loaded;
    int32_t lastIssued = 0;
};

CatalogTable& Table() {
    static CatalogTable table;
    return table;
}

// The name becomes one folder of a path; without '/' and '.' in it, it cannot lead out of the
// catalogue root.
bool IsLanguageName(std::string_view name) {
    if (name.empty() || name.size() > static_cast<size_t>(kGlossaLanguageChars)) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The folder that holds one folder of catalogues per language; "" when the
// installation folder cannot be found.
std::string CatalogRoot() {
    const char* dir = std::getenv("ZORLO_MSG_DIR");
    if (dir != nullptr && *dir != '\0') return dir;
    const std::string install = GetTvPath();
    return install.empty() ? std::string() : install + "/msg";
}

std::string CatalogPath(const std::string& root, const char* language, uint32_t catalogue,
                        uint32_t variant) {
    return root + "/" + language + "/" + std::to_string(catalogue) + "-" +
           std::to_string(variant) + ".msg";
}

// Reads at most kMMFileBytes + 1 bytes of a file: false when it cannot be
// opened or read.
bool ReadBounded(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // The byte past the limit lets ParseCatalog tell a file that is too long from one of exactly
    // kMMFileBytes. A shorter file sets the stream's end and fail bits, which is normal here, so
    // only bad() counts as a read error.
    bytes->resize(kMMFileBytes + 1);
    in.read(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    if (in.bad()) return false;
    bytes->resize(static_cast<size_t>(in.gcount()));
    return true;
}

struct Damage {
    size_t line = 0;  // 1-based; 0 for the file as a whole
    const char* why = "";
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A whole word as an unsigned 32-bit number in `base`.
bool ParseNumber(std::string_view word, int base, uint32_t* value) {
    if (word.empty()) return false;
    const auto r = std::from_chars(word.data(), word.data() + word.size(), *value, base);
    // The whole word must be used up, so "12x" is refused although from_chars reads 12 from it. A
    // sign is refused too, and 4294967296 comes back as a range error.
    return r.ec == std::errc{} && r.ptr == word.data() + word.size();
}

bool ParseId(std::string_view word, uint32_t* id) {
    // "0x1F" is 31, while a leading zero alone does not mean octal: "010" is ten. A bare "0x" is
    // too short for this branch and fails as a decimal number.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
        return ParseNumber(word.substr(2), 16, id);
    return ParseNumber(word, 10, id);
}

// "catalogue <n> variant <v>" naming the file's own numbers.
bool HeaderMatches(std::string_view line, uint32_t catalogue, uint32_t variant) {
    std::string_view words[4];
    size_t count = 0;
    for (line = Trim(line); !line.empty(); line = Trim(line)) {
        size_t end = 0;
        while (end < line.size() && !IsBlank(line[end]))
            ++end;
        // A fifth word fails the line before it could be stored past the end of `words`.
        if (count == 4) return false;
        words[count++] = line.substr(0, end);
        line.remove_prefix(end);
    }
    uint32_t n = 0, v = 0;
    return count == 4 && words[0] == "catalogue" && words[2] == "variant" &&
           ParseNumber(words[1], 10, &n) && ParseNumber(words[3], 10, &v) && n == catalogue &&
           v == variant;
}

// The text of an entry line with its escapes undone; false for a bad escape.
bool Unescape(std::string_view text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out->push_back(text[i]);
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
            case 'n':
                out->push_back('\n');
                break;
            case 't':
                out->push_back('\t');
                break;
            case '\\':
                out->push_back('\\');
                break;
            default:
                return false;
        }
    }
    return true;
}

// Works line by line: blank lines and comments are skipped, the first line left must be the
// header, and the others are id=text entries. The first fault ends the parse with `damage` set.
// Entries read before it stay in `out`, so the caller must drop `out` on false.
bool ParseCatalog(std::string_view file, uint32_t catalogue, uint32_t variant, Catalog* out,
                  Damage* damage) {
    if (file.size() > kMMFileBytes) {
        *damage = {0, "larger than the limit"};
        return false;
    }
    bool header = false;
    std::u16string scratch;
    std::string text;
    for (size_t lineNo = 1; !file.empty(); ++lineNo) {
        const size_t nl = file.find('\n');
        std::string_view line = file.substr(0, nl);
        // Without a newline the whole rest is the line and is removed, so an unterminated last
        // line is still parsed and the loop ends.
        file.remove_prefix(nl == std::string_view::npos ? file.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto fail = [&](const char* why) {
            *damage = {lineNo, why};
            return false;
        };
        if (!MStrFromUtf8Strict(line, &scratch)) return fail("not UTF-8");
        // Only a '#' in the first column starts a comment. The UTF-8 check above comes first, so a
        // bad byte in a comment still fails the file.
        if (Trim(line).empty() || line.front() == '#') continue;
        if (!header) {
            if (!HeaderMatches(line, catalogue, variant)) return fail("bad first line");
            header = true;
            continue;
        }
        // The first '=' splits the entry and later ones belong to the text: "7 = a=b" gives id 7
        // and "a=b".
        const size_t eq = line.find('=');
        uint32_t id = 0;
        if (eq == std::string_view::npos || !ParseId(Trim(line.substr(0, eq)), &id))
            return fail("bad line");
        // Trimming before unescaping keeps a tab or newline that is written as an escape at either
        // end of the text.
        if (!Unescape(Trim(line.substr(eq + 1)), &text)) return fail("bad escape");
        std::u16string units;
        // The result needs no test: the line has passed the strict check, and the cuts and escapes
        // touch only ASCII characters.
        MStrFromUtf8Strict(text, &units);
        if (units.size() > static_cast<size_t>(kMMTextUnits)) return fail("text too long");
        if (!out->texts.emplace(id, std::move(units)).second) return fail("duplicate id");
    }
    if (!header) {
        *damage = {0, "no first line"};
        return false;
    }
    return true;
}

int32_t Issue(std::unique_ptr<Catalog> catalog) {
    CatalogTable& table = Table();
    std::lock_guard guard(table.lock);
    int32_t handle = table.lastIssued;
    do {
        // Wraps before the addition could overflow: after INT32_MAX comes 1, and if 1 is still
        // loaded the loop goes on to 2.
        handle = handle == INT32_MAX ? 1 : handle + 1;
    } while (table.loaded.count(handle) != 0);
    table.lastIssued = handle;
    table.loaded.emplace(handle, std::move(catalog));
    return handle;
}

}  // namespace

// The pointer refers to a string of the calling thread and holds until that thread calls again.
// The variable is read afresh each time, and a name that IsLanguageName refuses gives null.
const char* GetLocDefLanguage() {
    thread_local std::string language;
    const char* set = std::getenv("ZORLO_LANGUAGE");
    language = (set != nullptr && *set != '\0') ? set : kDefaultLanguage;
    return IsLanguageName(language) ? language.c_str() : nullptr;
}

int32_t GlossaStartUp() {
    const char* language = GetLocDefLanguage();
    if (language == nullptr) {
        zotrace(1, "\nGlossa: ZORLO_LANGUAGE names no language");
        return kGlossaNoCatalog;
    }
    const std::string root = CatalogRoot();
    const std::string folder = root + "/" + language;
    // An empty root must not reach opendir, or the path would be "/en" at the top of the file
    // system. Opening the folder only proves that it can be read; MMLoadMsgs loads the catalogues.
    DIR* dir = root.empty() ? nullptr : opendir(folder.c_str());
    if (dir == nullptr) {
        zotrace(1, "\nGlossa: the catalogue folder %s cannot be read", folder.c_str());
        return kGlossaNoCatalog;
    }
    closedir(dir);
    zotrace(2, "\nGlossa: started with the catalogues of %s", folder.c_str());
    return kGlossaOk;
}

void GlossaShutDown() {
    zotrace(2, "\nGlossa: shut down");
}

int32_t MMLoadMsgs(const char* language, uint32_t catalogue, uint32_t variant,
                   uint32_t /*flags*/) {
    if (language == nullptr || !IsLanguageName(language)) return kGlossaBadArg;
    const std::string root = CatalogRoot();
    const std::string path = CatalogPath(root, language, catalogue, variant);
    std::string bytes;
    if (root.empty() || !ReadBounded(path, &bytes)) {
        zotrace(1, "\nGlossa: the catalogue %s cannot be read", path.c_str());
        return kGlossaNoCatalog;
    }
    auto catalog = std::make_unique<Catalog>();
    Damage damage;
    // The catalogue stays private until it has parsed in full; on damage its entries are dropped
    // and no handle is used up.
    if (!ParseCatalog(bytes, catalogue, variant, catalog.get(), &damage)) {
        zotrace(1, "\nGlossa: the catalogue %s is damaged at line %zu (%s)", path.c_str(),
                damage.line, damage.why);
        return kGlossaBadCatalog;
    }
    return Issue(std::move(catalog));
}

int32_t MMLoadSysDftMsgs(uint32_t catalogue, uint32_t variant) {
    return MMLoadMsgs(GetLocDefLanguage(), catalogue, variant, 0);
}

int32_t MMUnloadMsgs(int32_t handle) {
    CatalogTable& table = Table();
    std::lock_guard guard(table.lock);
    return table.loaded.erase(handle) == 1 ? kGlossaOk : kGlossaBadHandle;
}

// The returned pointer outlives the lock because loaded texts are never changed or moved. It ends
// with MMUnloadMsgs for the handle, so a caller must not keep it beyond that.
const char16_t* MMGetMsgStr(int32_t handle, uint32_t id) {
    CatalogTable& table = Table();
    std::lock_guard guard(table.lock);
    const auto cat = table.loaded.find(handle);
    if (cat == table.loaded.end()) return nullptr;
    const auto text = cat->second->texts.find(id);
    return text == cat->second->texts.end() ? nullptr : text->second.c_str();
}

// Gives the units written including the closing zero: "a%1%%" with the insert "xy" becomes "axy%"
// and returns 5. When the result does not fit, the buffer is left as an empty string, not a
// cut-off text.
int32_t MMFormatMsg(char16_t* buf, int32_t size, const char16_t* text, int32_t count,
                    const char16_t* const* texts) {
    if (buf == nullptr || size <= 0) return kGlossaBadArg;
    buf[0] = 0;
    if (text == nullptr) return kGlossaBadArg;
    int32_t n = 0;
    auto put = [&](char16_t c) {
        // Keeps one unit back for the closing zero, so a size of 4 takes 3 units of text.
        if (n + 1 >= size) return false;
        buf[n++] = c;
        return true;
    };
    for (const char16_t* p = text; *p != 0; ++p) {
        bool ok = true;
        // One digit names the insert, so "%10" is insert 1 followed by '0'. A null or absent
        // insert adds nothing, and insert text is copied as it is, without a search for further
        // marks. A '%' before anything else is copied literally.
        if (*p == u'%' && p[1] >= u'1' && p[1] <= u'9') {
            const int32_t index = p[1] - u'1';
            ++p;
            const char16_t* insert = (texts != nullptr && index < count) ? texts[index] : nullptr;
            for (; ok && insert != nullptr && *insert != 0; ++insert)
                ok = put(*insert);
        } else if (*p == u'%' && p[1] == u'%') {
            ++p;
            ok = put(u'%');
        } else {
            ok = put(*p);
        }
        if (!ok) {
            buf[0] = 0;
            return kGlossaBufferTooSmall;
        }
    }
    buf[n] = 0;
    return n + 1;
}
