#include "platform/net/am/amclient.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/addr/s411realm.h"
#include "platform/net/am/amarray.h"
#include "platform/net/s411/s411.h"
#include "strings/mstr.h"

namespace {

// How long the stand-in takes to give up on an asset manager that does not
// answer, as a request's time-out would.
constexpr int kNoAnswerMs = 1000;
constexpr size_t kParmTextMax = kAmParmTextBytes - 1;
constexpr size_t kMlParmTextMax = kAmMlParmTextUnits - 1;

// ---------------------------------------------------------------------------
// The file.

struct AmNode {
    uint32_t host = 0;
    AmNodeInfo info;
};
struct AmService {
    uint32_t node = 0;
    AmSvcDetail detail;
};
struct AmFile {
    uint32_t asset = 0;
    bool exe = false;
    AssetFileRecord record;
};
struct AmParms {
    uint32_t node = 0;
    uint32_t svc = 0;
    bool ml = false;
    std::string ascii[4];
    std::u16string text[4];
};

struct AmConfig {
    bool present = false;
    bool bad = false;
    std::string contents;
    std::vector<AmNode> nodes;
    std::vector<AmService> services;
    std::vector<AmFile> files;
    std::vector<AmParms> parms;
    uint32_t busy = 0;
};

// One token of a line: a word, a key=value pair, or a quoted text.
struct Token {
    std::string key;    // empty for a word or a positional text
    std::string value;  // unquoted
};

bool Tokenize(const std::string& line, std::vector<Token>* out) {
    size_t i = 0;
    while (i < line.size()) {
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        Token t;
        std::string* into = &t.value;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
            if (line[i] == '=' && into == &t.value && t.key.empty()) {
                t.key = t.value;
                t.value.clear();
                if (t.key.empty()) return false;
                ++i;
                continue;
            }
            if (line[i] == '"') {
                ++i;
                bool closed = false;
                while (i < line.size()) {
                    char c = line[i++];
                    if (c == '"') {
                        closed = true;
                        break;
                    }
                    if (c == '\\') {
                        if (i >= line.size()) return false;
                        c = line[i++];
                        if (c != '"' && c != '\\') return false;
                    }
                    into->push_back(c);
                }
                if (!closed) return false;
                continue;
            }
            into->push_back(line[i++]);
        }
        out->push_back(std::move(t));
    }
    return true;
}

bool Number(const std::string& text, int base, uint32_t* out) {
    std::string digits = text;
    if (base == 16 && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    if (digits.empty() || digits.size() > 10) return false;
    for (char c : digits) {
        if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(c))
                       : !std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    const unsigned long long v = std::strtoull(digits.c_str(), nullptr, base);
    if (v > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// The key=value fields of a line against the keys it allows; `required` ones
// must be present.
class Fields {
  public:
    Fields(const std::vector<Token>& tokens, size_t from) {
        for (size_t i = from; i < tokens.size(); ++i) {
            if (tokens[i].key.empty()) {
                positional_.push_back(tokens[i].value);
            } else if (!values_.emplace(tokens[i].key, tokens[i].value).second) {
                ok_ = false;  // a key given twice
            }
        }
    }
    bool Check(std::initializer_list<const char*> allowed, std::initializer_list<const char*> required,
               size_t maxPositional) const {
        if (!ok_ || positional_.size() > maxPositional) return false;
        for (const auto& [key, value] : values_) {
            bool known = false;
            for (const char* a : allowed)
                known = known || key == a;
            if (!known) return false;
        }
        for (const char* r : required) {
            if (values_.find(r) == values_.end()) return false;
        }
        return true;
    }
    bool Has(const char* key) const { return values_.count(key) != 0; }
    const std::string& Text(const char* key) const { return values_.at(key); }
    bool Num(const char* key, int base, uint32_t dflt, uint32_t* out) const {
        if (!Has(key)) {
            *out = dflt;
            return true;
        }
        return Number(Text(key), base, out);
    }
    const std::vector<std::string>& positional() const { return positional_; }

  private:
    std::map<std::string, std::string> values_;
    std::vector<std::string> positional_;
    bool ok_ = true;
};

bool Utf16(const std::string& text, size_t maxUnits, std::u16string* out) {
    return MStrFromUtf8Strict(text, out) && out->size() <= maxUnits;
}

bool ParseLine(const std::vector<Token>& tokens, AmConfig& c) {
    const std::string& kind = tokens[0].value;
    if (!tokens[0].key.empty()) return false;
    const Fields f(tokens, kind == "node" || kind == "busy" ? 2 : 1);
    if (kind == "busy") {
        return tokens.size() == 2 && tokens[1].key.empty() && Number(tokens[1].value, 10, &c.busy);
    }
    if (kind == "node") {
        AmNode n;
        TvNetAddr addr;
        std::u16string name;
        if (tokens.size() < 2 || !tokens[1].key.empty() ||
            StrToTvNetAddr(tokens[1].value.c_str(), &addr) != 0 ||
            !f.Check({"id", "name", "flags"}, {"id"}, 0) || !f.Num("id", 10, 0, &n.info.hostId) ||
            !f.Num("flags", 16, kAmNodeFlagConfigured, &n.info.flags) ||
            !Utf16(f.Has("name") ? f.Text("name") : "", kSysNameChars - 1, &name)) {
            return false;
        }
        n.host = TvNetAddrHost(addr);
        std::copy(name.begin(), name.end(), n.info.hostName);
        c.nodes.push_back(n);
        return true;
    }
    if (kind == "service") {
        AmService s;
        AmSvcDetail& d = s.detail;
        std::u16string name;
        if (!f.Check({"node", "id", "type", "name", "asset", "flags", "memory", "reserved"},
                     {"node", "id", "type", "name"}, 0) ||
            !f.Num("node", 10, 0, &s.node) || !f.Num("id", 10, 0, &d.svcId) ||
            !f.Num("type", 16, 0, &d.type) || !f.Num("asset", 16, 0, &d.assetId) ||
            !f.Num("flags", 16, kAmSvcConfigured, &d.flags) ||
            !f.Num("memory", 10, 0, &d.memory) || !f.Num("reserved", 10, 0, &d.reserved) ||
            !Utf16(f.Text("name"), kSvcNameChars - 1, &name) || name.empty()) {
            return false;
        }
        std::copy(name.begin(), name.end(), d.name);
        c.services.push_back(s);
        return true;
    }
    if (kind == "exe" || kind == "dll") {
        AmFile file;
        file.exe = kind == "exe";
        std::u16string name;
        if (!f.Check({"asset", "name", "template", "flags"}, {"asset", "name", "template"}, 0) ||
            !f.Num("asset", 16, 0, &file.asset) ||
            !f.Num("flags", 16, kAssetFileAnyNode, &file.record.flags) ||
            !Utf16(f.Text("name"), kAssetNameChars, &name) ||
            f.Text("template").size() > kAssetTemplateBytes) {
            return false;
        }
        std::copy(name.begin(), name.end(), file.record.name);
        std::memcpy(file.record.destTemplate, f.Text("template").data(), f.Text("template").size());
        c.files.push_back(file);
        return true;
    }
    if (kind == "parms" || kind == "mlparms") {
        AmParms p;
        p.ml = kind == "mlparms";
        if (!f.Check({"node", "id"}, {"node", "id"}, 4) || !f.Num("node", 10, 0, &p.node) ||
            !f.Num("id", 10, 0, &p.svc)) {
            return false;
        }
        for (size_t i = 0; i < f.positional().size(); ++i) {
            const std::string& s = f.positional()[i];
            if (p.ml ? !Utf16(s, kMlParmTextMax, &p.text[i]) : s.size() > kParmTextMax) return false;
            p.ascii[i] = s;
        }
        c.parms.push_back(p);
        return true;
    }
    return false;
}

// Bad lines are reported once for each contents of the file.
void ReportBadLine(const std::string& contents, int lineNo, const std::string& line) {
    static std::mutex m;
    static std::set<size_t> reported;
    std::lock_guard<std::mutex> hold(m);
    if (!reported.insert(std::hash<std::string>{}(contents)).second) return;
    std::fprintf(stderr, "asset manager: %s/%s line %d is not valid (\"%s\"): the file is not used\n",
                 S411RealmDir().c_str(), kAmConfigFileName, lineNo, line.c_str());
}

AmConfig ReadConfig() {
    AmConfig c;
    std::ifstream in(S411RealmDir() + "/" + kAmConfigFileName, std::ios::binary);
    if (!in) return c;
    c.present = true;
    std::stringstream all;
    all << in.rdbuf();
    c.contents = all.str();
    std::istringstream lines(c.contents);
    int lineNo = 0;
    for (std::string line; std::getline(lines, line);) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<Token> tokens;
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        if (!Tokenize(line, &tokens) || tokens.empty() || !ParseLine(tokens, c)) {
            ReportBadLine(c.contents, lineNo, line);
            AmConfig bad;
            bad.present = true;
            bad.bad = true;
            return bad;
        }
    }
    return c;
}

// The calls that a "busy" line holds off: kAmOk when the call may go on.
int32_t Gate(const AmConfig& c) {
    if (!c.present) return kAmNothingConfigured;
    if (c.bad) return kAmNotReachable;
    static std::mutex m;
    static size_t contents = 0;
    static uint32_t busyAnswers = 0;
    std::lock_guard<std::mutex> hold(m);
    const size_t now = std::hash<std::string>{}(c.contents);
    if (now != contents) {
        contents = now;
        busyAnswers = 0;
    }
    if (busyAnswers < c.busy) {
        ++busyAnswers;
        return kAmBusy;
    }
    return kAmOk;
}

void PutUnits(uint8_t* at, const char16_t* s, size_t units) {
    for (size_t i = 0; i < units && s[i] != 0; ++i)
        PutLe16(at, 2 * i, static_cast<uint16_t>(s[i]));
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t S411GetAmNodeInfo(const TvNetAddr* addr, const char16_t*, AmNodeInfo* out) {
    const AmConfig c = ReadConfig();
    if (!c.present) return kAmNoAssetManager;
    if (c.bad) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kNoAnswerMs));
        return kS411NoAnswer;
    }
    if (addr == nullptr || out == nullptr) return kAmNothingConfigured;
    for (const AmNode& n : c.nodes) {
        if (n.host == TvNetAddrHost(*addr)) {
            *out = n.info;
            return kAmOk;
        }
    }
    return kAmNothingConfigured;
}

bool AmBitMapIsFlagSet(uint32_t bitmap, uint32_t flag) {
    return flag != 0 && (bitmap & flag) == flag;
}

void AmEncodeSvcDetail(const AmSvcDetail& d, uint8_t out[kAmDetailBytes]) {
    std::memset(out, 0, kAmDetailBytes);
    PutLe32(out, 0, d.svcId);
    PutLe32(out, 4, d.assetId);
    PutLe32(out, 8, d.type);
    PutLe32(out, 12, d.flags);
    PutUnits(out + 16, d.name, kSvcNameChars - 1);
    PutLe32(out, 144, d.memory);
    PutLe32(out, 148, d.reserved);
}

AmSvcDetail AmDecodeSvcDetail(const uint8_t in[kAmDetailBytes]) {
    AmSvcDetail d;
    d.svcId = GetLe32(in, 0);
    d.assetId = GetLe32(in, 4);
    d.type = GetLe32(in, 8);
    d.flags = GetLe32(in, 12);
    for (size_t i = 0; i + 1 < kSvcNameChars; ++i) {
        d.name[i] = static_cast<char16_t>(GetLe16(in + 16, 2 * i));
        if (d.name[i] == 0) break;
    }
    d.memory = GetLe32(in, 144);
    d.reserved = GetLe32(in, 148);
    return d;
}

void AmEncodeFile(const AssetFileRecord& file, uint8_t out[kAmFileBytes]) {
    std::memset(out, 0, kAmFileBytes);
    PutUnits(out, file.name, kAssetNameChars);
    std::memcpy(out + 964, file.destTemplate, strnlen(file.destTemplate, kAssetTemplateBytes));
    PutLe32(out, 1448, file.flags);
}

AssetFileRecord AmDecodeFile(const uint8_t in[kAmFileBytes]) {
    AssetFileRecord f;
    for (size_t i = 0; i < kAssetNameChars; ++i) {
        f.name[i] = static_cast<char16_t>(GetLe16(in, 2 * i));
        if (f.name[i] == 0) break;
    }
    std::memcpy(f.destTemplate, in + 964, strnlen(reinterpret_cast<const char*>(in + 964),
                                                  kAssetTemplateBytes));
    f.flags = GetLe32(in, 1448);
    return f;
}

const char* AmParmItemText(const uint8_t* item, size_t index) {
    return reinterpret_cast<const char*>(item + kAmParmTextAt + index * kAmParmTextBytes);
}

void AmMlParmItemText(const uint8_t* item, size_t index, char16_t out[kAmMlParmTextUnits]) {
    const uint8_t* at = item + kAmParmTextAt + index * kAmMlParmTextUnits * 2;
    for (size_t i = 0; i < kAmMlParmTextUnits; ++i)
        out[i] = i + 1 < kAmMlParmTextUnits ? static_cast<char16_t>(GetLe16(at, 2 * i)) : 0;
}

uint32_t AmArrayItemCountGet(const AmArray* array) {
    return array == nullptr ? 0 : array->Count();
}

const uint8_t* AmArrayItemPtrGet(const AmArray* array, uint32_t index) {
    if (array == nullptr || index >= array->Count()) return nullptr;
    return array->bytes.data() + index * array->itemBytes;
}

uint32_t AmArrayItemSizeGet(const AmArray* array) {
    return array == nullptr ? 0 : static_cast<uint32_t>(array->itemBytes);
}

int32_t AmArrayItemTypeGet(const AmArray* array) {
    return array == nullptr ? 0 : array->dataType;
}

int32_t AmArrayJobGet(const AmArray* array) {
    return array == nullptr ? 0 : array->job;
}

int32_t AmArrayItemTypeValidate(int32_t dataType) {
    return dataType >= 1 && dataType <= 20 ? kAmOk : kAmInvalidDataType;
}

AmArray* AmArrayNew(int32_t dataType, int32_t job, size_t itemBytes) {
    auto* a = new (std::nothrow) AmArray;
    if (a == nullptr) return nullptr;
    a->dataType = dataType;
    a->job = job;
    a->itemBytes = itemBytes;
    return a;
}

void AmArrayFree(AmArray* array) {
    delete array;
}

int32_t AmMemoryBlockAllocate(size_t bytes, void** block) {
    if (block == nullptr) return kAmNoMemory;
    *block = bytes == 0 ? nullptr : Alloc(bytes);
    return *block != nullptr ? kAmOk : kAmNoMemory;
}

void AmMemoryBlockFree(void* block) {
    TvFree(block);
}

int32_t AmSvcAssetDetailsByNodeIdGet(uint32_t hostId, uint32_t, AmArray** details) {
    if (details == nullptr) return kAmNothingConfigured;
    *details = nullptr;
    const AmConfig c = ReadConfig();
    if (const int32_t rc = Gate(c); rc != kAmOk) return rc;
    AmArray* a = AmArrayNew(0, 0, kAmDetailBytes);
    if (a == nullptr) return kAmNoMemory;
    for (const AmService& s : c.services) {
        if (s.node == hostId) AmEncodeSvcDetail(s.detail, a->Add());
    }
    if (a->Count() == 0) {
        AmArrayFree(a);
        return kAmNothingConfigured;
    }
    *details = a;
    return kAmOk;
}

int32_t AmFilePathsGet(uint32_t assetId, AmArray** executables, AmArray** dlls) {
    if (executables == nullptr || dlls == nullptr) return kAmNothingConfigured;
    *executables = *dlls = nullptr;
    const AmConfig c = ReadConfig();
    if (const int32_t rc = Gate(c); rc != kAmOk) return rc;
    AmArray* exe = AmArrayNew(0, 0, kAmFileBytes);
    AmArray* dll = AmArrayNew(0, 0, kAmFileBytes);
    if (exe == nullptr || dll == nullptr) {
        AmArrayFree(exe);
        AmArrayFree(dll);
        return kAmNoMemory;
    }
    for (const AmFile& f : c.files) {
        if (f.asset == assetId) AmEncodeFile(f.record, (f.exe ? exe : dll)->Add());
    }
    if (exe->Count() == 0) {
        AmArrayFree(exe);
        AmArrayFree(dll);
        return kAmNothingConfigured;
    }
    *executables = exe;
    *dlls = dll;
    return kAmOk;
}

int32_t AmSvcParmsGet(uint32_t hostId, uint32_t svcId, AmArray** parms, AmArray** mlParms) {
    if (parms == nullptr || mlParms == nullptr) return kAmNothingConfigured;
    *parms = *mlParms = nullptr;
    const AmConfig c = ReadConfig();
    if (const int32_t rc = Gate(c); rc != kAmOk) return rc;
    AmArray* ascii = AmArrayNew(0, 0, kAmParmBytes);
    AmArray* ml = AmArrayNew(0, 0, kAmMlParmBytes);
    if (ascii == nullptr || ml == nullptr) {
        AmArrayFree(ascii);
        AmArrayFree(ml);
        return kAmNoMemory;
    }
    for (const AmParms& p : c.parms) {
        if (p.node != hostId || p.svc != svcId) continue;
        uint8_t* item = (p.ml ? ml : ascii)->Add();
        PutLe32(item, 0, p.node);
        PutLe32(item, 4, p.svc);
        for (size_t i = 0; i < 4; ++i) {
            if (p.ml) {
                PutUnits(item + kAmParmTextAt + i * kAmMlParmTextUnits * 2, p.text[i].c_str(),
                         kMlParmTextMax);
            } else {
                std::memcpy(item + kAmParmTextAt + i * kAmParmTextBytes, p.ascii[i].data(),
                            p.ascii[i].size());
            }
        }
    }
    *parms = ascii;
    *mlParms = ml;
    return kAmOk;
}

int32_t CoreCreateAssetInfo(uint32_t assetId, const AmArray* executables, const AmArray* dlls) {
    const uint8_t* first = AmArrayItemPtrGet(executables, 0);
    if (first == nullptr) return kCoreBadArg;
    AssetInfo info;
    info.assetId = assetId;
    info.exe = AmDecodeFile(first);
    for (uint32_t i = 0; i < AmArrayItemCountGet(dlls); ++i)
        info.dlls.push_back(AmDecodeFile(AmArrayItemPtrGet(dlls, i)));
    return CoreAddAssetInfo(info);
}

int32_t CoreCreateParms(SvcEntry& entry, const AmArray* parms, const AmArray* mlParms) {
    if (AmArrayItemCountGet(parms) == 1) {
        ParmBlock block;
        const uint8_t* item = AmArrayItemPtrGet(parms, 0);
        for (size_t i = 0; i < kParmStrings; ++i)
            std::memcpy(block.s[i], AmParmItemText(item, i),
                        strnlen(AmParmItemText(item, i), kParmStringBytes - 1));
        if (const int32_t rc = CoreSubAllocParmBlock(block, entry); rc != kCoreOk) return rc;
    }
    if (AmArrayItemCountGet(mlParms) == 1) {
        MlParmBlock block;
        const uint8_t* item = AmArrayItemPtrGet(mlParms, 0);
        for (size_t i = 0; i < kParmStrings; ++i) {
            char16_t text[kAmMlParmTextUnits];
            AmMlParmItemText(item, i, text);
            for (size_t k = 0; k + 1 < kMlParmStringChars && text[k] != 0; ++k)
                block.s[i][k] = text[k];
        }
        if (const int32_t rc = CoreSubAllocMlParmBlock(block, entry); rc != kCoreOk) {
            CoreDeleteParms(entry);
            return rc;
        }
    }
    return kCoreOk;
}
