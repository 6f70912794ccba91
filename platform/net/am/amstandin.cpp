#include "platform/net/am/amstandin.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/net/addr/netaddr.h"
#include "platform/net/addr/s411realm.h"
#include "strings/mstr.h"

namespace {

// One below the constant, so a text at the limit still leaves a byte, or below a 16-bit unit, for
// an ending 0.
constexpr size_t kParmTextMax = kAmParmTextBytes - 1;
constexpr size_t kMlParmTextMax = kAmMlParmTextUnits - 1;

// One token of a line: a word, a key=value pair, or a quoted text.
struct Token {
    std::string key;    // empty for a word or a positional text
    std::string value;  // unquoted
};

// Splits at white space outside quotes. Quoted and bare pieces that touch join into one token:
// name="a b"c gives key name and value a bc. A pair of quotes with nothing between them still
// makes a token, with an empty value. False means an empty key, an unclosed quote or a bad escape;
// out may then hold the tokens read so far.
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
            // Only the first unquoted '=' splits a token: a=b=c gives key a and value b=c. Inside
            // quotes the sign is plain text, so "a=b" stays positional.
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
                    // A backslash escapes only a quote or another backslash, and only inside
                    // quotes; outside them it is an ordinary character.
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
    // The 0x prefix is optional in base 16. A bare 0x is not cut and fails below, as x is no
    // hexadecimal digit.
    if (base == 16 && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    // Ten characters hold the largest 32-bit value in decimal, 4294967295, and keep strtoull far
    // from overflow in either base. Leading zeros count towards the ten. Signs and blanks fail the
    // digit test, which strtoull alone would accept.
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
    // Starts at token `from`, past the line kind and whatever the parser reads itself. A start
    // beyond the last token gives empty fields.
    Fields(const std::vector<Token>& tokens, size_t from) {
        for (size_t i = from; i < tokens.size(); ++i) {
            if (tokens[i].key.empty()) {
                positional_.push_back(tokens[i].value);
            } else if (!values_.emplace(tokens[i].key, tokens[i].value).second) {
                ok_ = false;  // a key given twice
            }
        }
    }
    // Has to run before the other accessors are relied on: a key given twice shows up only here,
    // and an unknown key is refused here too. A required key may still have an empty value, as in
    // name="".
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
    // Throws when the key is absent, so callers ask only for keys that Check required or that Has
    // has found.
    const std::string& Text(const char* key) const { return values_.at(key); }
    // An absent key succeeds with the default, but a key with an empty value, as in id=, fails.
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

// The limit counts 16-bit units, not characters: one outside the Basic Multilingual Plane takes
// two.
bool Utf16(const std::string& text, size_t maxUnits, std::u16string* out) {
    return MStrFromUtf8Strict(text, out) && out->size() <= maxUnits;
}


// A signed decimal number of 32 bits: an optional '-', then digits.
bool SignedNumber(const std::string& text, int32_t* out) {
    const bool negative = !text.empty() && text[0] == '-';
    uint32_t magnitude = 0;
    if (!Number(negative ? text.substr(1) : text, 10, &magnitude)) return false;
    // The negative side reaches one further: -2147483648 has the magnitude 0x80000000, which is
    // refused without the sign. The unsigned subtraction below avoids negating a value that
    // int32_t cannot hold.
    if (magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu)) return false;
    *out = negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
    return true;
}

// The MStr of a key, at most `maxUnits` units ("" when the key is absent).
bool Text16(const Fields& f, const char* key, size_t maxUnits, std::u16string* out) {
    return Utf16(f.Has(key) ? f.Text(key) : "", maxUnits, out);
}

// A number of a key into an i32 field: decimal, or hexadecimal for asset ids.
bool Int(const Fields& f, const char* key, int base, int32_t* out) {
    // Takes no minus sign, but the full unsigned range: 4294967295 is stored as -1. An absent key
    // gives 0.
    uint32_t v = 0;
    if (!f.Num(key, base, 0, &v)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// ---------------------------------------------------------------------------
// One parser per line kind; `tokens[0]` is the kind.

using LineParser = bool (*)(const std::vector<Token>& tokens, AmStandIn& c);

bool ParseNode(const std::vector<Token>& tokens, AmStandIn& c) {
    // The address is the second token, without a key, so the fields start at the third. Building
    // them first does no harm on a short line; the size test below comes before tokens[1] is read.
    const Fields f(tokens, 2);
    AmStandInNode n;
    TvNetAddr addr;
    std::u16string name;
    if (tokens.size() < 2 || !tokens[1].key.empty() ||
        StrToTvNetAddr(tokens[1].value.c_str(), &addr) != 0 ||
        !f.Check({"id", "name", "flags", "second"}, {"id"}, 0) || !f.Num("id", 10, 0, &n.info.hostId) ||
        !f.Num("flags", 16, kAmNodeFlagConfigured, &n.info.flags) ||
        !Text16(f, "name", kSysNameChars - 1, &name) ||
        !Text16(f, "second", kAmNameUnits, &n.secondName)) {
        return false;
    }
    n.host = TvNetAddrHost(addr);
    // Copies the units without an ending 0. The length check above bounds the write, and the units
    // after the name keep their default contents.
    std::copy(name.begin(), name.end(), n.info.hostName);
    c.nodes.push_back(n);
    return true;
}

bool ParseService(const std::vector<Token>& tokens, AmStandIn& c) {
    const Fields f(tokens, 1);
    AmStandInService s;
    AmSvcDetail& d = s.detail;
    std::u16string name;
    // Type, asset and flags are hexadecimal, the other numbers decimal, so asset=10 means 16.
    // Check stands first because Text("name") needs the key to exist. An empty name passes Check
    // and is refused by the last test.
    if (!f.Check({"node", "id", "type", "name", "asset", "flags", "memory", "reserved"},
                 {"node", "id", "type", "name"}, 0) ||
        !f.Num("node", 10, 0, &s.node) || !f.Num("id", 10, 0, &d.svcId) ||
        !f.Num("type", 16, 0, &d.type) || !f.Num("asset", 16, 0, &d.assetId) ||
        !f.Num("flags", 16, kAmSvcConfigured, &d.flags) || !f.Num("memory", 10, 0, &d.memory) ||
        !f.Num("reserved", 10, 0, &d.reserved) || !Utf16(f.Text("name"), kSvcNameChars - 1, &name) ||
        name.empty()) {
        return false;
    }
    std::copy(name.begin(), name.end(), d.name);
    c.services.push_back(s);
    return true;
}

bool ParseFile(const std::vector<Token>& tokens, AmStandIn& c) {
    const Fields f(tokens, 1);
    AmStandInFile file;
    // Serves both exe and dll lines; the kind word alone tells them apart.
    file.exe = tokens[0].value == "exe";
    std::u16string name;
    // The name may fill all kAssetNameChars units, with no place kept for an ending 0. The
    // template is measured and copied as raw bytes, without a UTF-8 check.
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

bool ParseParms(const std::vector<Token>& tokens, AmStandIn& c) {
    const Fields f(tokens, 1);
    AmStandInParms p;
    p.ml = tokens[0].value == "mlparms";
    // The limit of four positional texts also bounds the index into text and ascii in the loop
    // below.
    if (!f.Check({"node", "id"}, {"node", "id"}, 4) || !f.Num("node", 10, 0, &p.node) ||
        !f.Num("id", 10, 0, &p.svc)) {
        return false;
    }
    for (size_t i = 0; i < f.positional().size(); ++i) {
        const std::string& s = f.positional()[i];
        // An mlparms text must be valid UTF-8 and is measured in 16-bit units; a parms text is
        // measured in bytes and not converted. Both kinds keep the bytes as written in ascii.
        if (p.ml ? !Utf16(s, kMlParmTextMax, &p.text[i]) : s.size() > kParmTextMax) return false;
        p.ascii[i] = s;
    }
    c.parms.push_back(p);
    return true;
}

bool ParseBusy(const std::vector<Token>& tokens, AmStandIn& c) {
    // A later busy line replaces the value of an earlier one.
    return tokens.size() == 2 && tokens[1].key.empty() && Number(tokens[1].value, 10, &c.busy);
}

bool ParseConfig(const std::vector<Token>& tokens, AmStandIn& c) {
    const Fields f(tokens, 1);
    // Writes straight into the result. A second config line resets the fields it leaves out: after
    // start=5, a line with only flags=1 puts the start time back to 0. Values stored before a
    // failure don't matter, as the caller then drops the whole result.
    return f.Check({"start", "next", "flags"}, {}, 0) && f.Num("start", 10, 0, &c.config.startTime) &&
           Int(f, "next", 10, &c.config.nextItem) && f.Num("flags", 16, 0, &c.config.flags);
}

bool ParseVendor(const std::vector<Token>& tokens, AmStandIn& c) {
    const Fields f(tokens, 1);
    AmVendorRec v;
    if (!f.Check({"id", "name", "min", "max", "flags"}, {"id", "name"}, 0) ||
        !Int(f, "id", 10, &v.id) || !Text16(f, "name", kAmNameUnits, &v.name) ||
        !Int(f, "min", 10, &v.minCode) || !Int(f, "max", 10, &v.maxCode) ||
        !f.Num("flags", 16, 0, &v.flags)) {
        return false;
    }
    c.vendors.push_back(v);
    return true;
}

bool ParseAsset(const std::vector<Token>& tokens, AmStandIn& c) {
    const Fields f(tokens, 1);
    AmAssetRec a;
    // The asset id is hexadecimal but the vendor id decimal: id=10 vendor=10 gives asset 16 of
    // vendor 10.
    if (!f.Check({"id", "vendor", "name", "type", "code", "flags", "memory"}, {"id", "vendor", "name"},
                 0) ||
        !Int(f, "id", 16, &a.id) || !Int(f, "vendor", 10, &a.vendorId) ||
        !Text16(f, "name", kAmNameUnits, &a.name) || !Int(f, "type", 10, &a.type) ||
        !Int(f, "code", 10, &a.code) || !f.Num("flags", 16, 0, &a.flags) ||
        !Int(f, "memory", 10, &a.memory)) {
        return false;
    }
    c.assets.push_back(a);
    return true;
}

bool ParseUser(const std::vector<Token>& tokens, AmStandIn& c) {
    const Fields f(tokens, 1);
    AmUserRec u;
    // Without a flags key the user is active; flags=0 makes it inactive.
    if (!f.Check({"id", "name", "comment", "flags"}, {"id", "name"}, 0) ||
        !Int(f, "id", 10, &u.id) || !Text16(f, "name", kAmNameUnits, &u.name) ||
        !Text16(f, "comment", kAmNameUnits, &u.comment) ||
        !f.Num("flags", 16, kAmUserActive, &u.flags)) {
        return false;
    }
    c.users.push_back(u);
    return true;
}

bool ParseCnst(const std::vector<Token>& tokens, AmStandIn& c) {
    const Fields f(tokens, 1);
    AmCnstRec k;
    // The count is optional, and leaving it out gives 0 instances, not 1.
    if (!f.Check({"asset", "constituent", "count"}, {"asset", "constituent"}, 0) ||
        !Int(f, "asset", 16, &k.assetId) || !Int(f, "constituent", 16, &k.constituentId) ||
        !Int(f, "count", 10, &k.instances)) {
        return false;
    }
    c.constituents.push_back(k);
    return true;
}

bool ParseUprevLog(const std::vector<Token>& tokens, AmStandIn& c) {
    // An empty log text is refused because emptiness marks that no uprevlog line has been read; a
    // second such line makes the file bad. A text containing '=' must be quoted, or it would be
    // split into key and value.
    if (tokens.size() != 2 || !tokens[1].key.empty() || tokens[1].value.empty() ||
        !c.uprevLog.empty()) {
        return false;
    }
    c.uprevLog = tokens[1].value;
    return true;
}

bool ParseAnswer(const std::vector<Token>& tokens, AmStandIn& c) {
    AmStandInAnswer a;
    if (tokens.size() != 4) return false;
    for (size_t i = 1; i < 4; ++i) {
        if (!tokens[i].key.empty()) return false;
    }
    // These are decimal and may carry a minus sign, unlike the key=value numbers: answer 5 -1 -20
    // is valid.
    if (!SignedNumber(tokens[1].value, &a.dataType) || !SignedNumber(tokens[2].value, &a.job) ||
        !SignedNumber(tokens[3].value, &a.code)) {
        return false;
    }
    c.answers.push_back(a);
    return true;
}

struct LineKind {
    const char* word;
    LineParser parse;
};
// Kind words match exactly, case included. A parser listed under two words looks at tokens[0]
// again to tell which it got.
constexpr LineKind kLineKinds[] = {
    {"node", ParseNode},     {"service", ParseService},   {"exe", ParseFile},
    {"dll", ParseFile},      {"parms", ParseParms},       {"mlparms", ParseParms},
    {"busy", ParseBusy},     {"config", ParseConfig},     {"vendor", ParseVendor},
    {"asset", ParseAsset},   {"user", ParseUser},         {"cnst", ParseCnst},
    {"uprevlog", ParseUprevLog}, {"answer", ParseAnswer},
};

bool ParseLine(const std::vector<Token>& tokens, AmStandIn& c) {
    // Needs at least one token, which the caller ensures. A line that opens with a key=value pair
    // has no kind and is refused.
    if (!tokens[0].key.empty()) return false;
    for (const LineKind& k : kLineKinds) {
        if (tokens[0].value == k.word) return k.parse(tokens, c);
    }
    return false;
}

// Bad lines are reported once for each contents of the file.
void ReportBadLine(const std::string& contents, int lineNo, const std::string& line) {
    static std::mutex m;
    static std::set<size_t> reported;
    std::lock_guard<std::mutex> hold(m);
    // Keyed by a hash of the whole contents and kept for the life of the process: rereading the
    // same bad file stays silent, while an edited one that is still bad is reported again. The
    // lock guards the set when reads run in parallel.
    if (!reported.insert(std::hash<std::string>{}(contents)).second) return;
    std::fprintf(stderr, "asset manager: %s/%s line %d is not valid (\"%s\"): the file is not used\n",
                 S411RealmDir().c_str(), kAmConfigFileName, lineNo, line.c_str());
}

}  // namespace

AmStandIn AmStandInRead() {
    AmStandIn c;
    std::ifstream in(S411RealmDir() + "/" + kAmConfigFileName, std::ios::binary);
    if (!in) return c;
    // Set as soon as the file opens, so an empty file counts as present while one that cannot be
    // opened does not.
    c.present = true;
    std::stringstream all;
    all << in.rdbuf();
    c.contents = all.str();
    std::istringstream lines(c.contents);
    int lineNo = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counts blank and comment lines too, so the reported number matches the file.
        ++lineNo;
        // The file is read in binary, which keeps contents byte for byte; a CR LF ending therefore
        // leaves a CR to remove here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<Token> tokens;
        const size_t first = line.find_first_not_of(" \t");
        // A '#' starts a comment only as the first character after blanks and tabs; later in a
        // line it is ordinary text.
        if (first == std::string::npos || line[first] == '#') continue;
        if (!Tokenize(line, &tokens) || tokens.empty() || !ParseLine(tokens, c)) {
            ReportBadLine(c.contents, lineNo, line);
            AmStandIn bad;
            bad.present = true;
            bad.bad = true;
            // Moved only after the report above has used the contents. The line stream works on
            // its own copy.
            bad.contents = std::move(c.contents);
            return bad;
        }
    }
    return c;
}
