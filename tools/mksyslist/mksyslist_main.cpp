// mksyslist: writes a syslist file from a small text list.
//
//   mksyslist LIST OUTPUT
//
// LIST holds one record a line; blank lines and lines beginning with '#' are
// skipped. Fields are separated by blanks:
//   asset <asset id> <name> <template> <flags>
//   dll <name> <template> <flags>
// A dll line belongs to the asset line above it. Numbers are decimal or
// hexadecimal with 0x. Exit 0; 1 for a bad list or an OUTPUT that cannot be
// written (an existing OUTPUT is then left as it was); 2 after a usage
// error. --help (-h) prints the usage.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/syslistfile.h"
#include "platform/kernel/textnumber.h"

namespace {

bool ReadFile(const std::vector<std::string>& f, size_t at, AssetFileRecord* out) {
    uint32_t flags = 0;
    return TextToU32(f[at + 2].c_str(), &flags) && SysListFileRecord(f[at], f[at + 1], flags, out);
}

bool ParseList(std::istream& in, std::vector<SysListAssetFiles>* assets, std::string* error) {
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind) || kind[0] == '#') continue;
        std::vector<std::string> f;
        for (std::string w; words >> w;)
            f.push_back(w);
        bool ok = false;
        if (kind == "asset" && f.size() == 4) {
            SysListAssetFiles a;
            ok = TextToU32(f[0].c_str(), &a.asset.assetId) && ReadFile(f, 1, &a.asset.exe);
            if (ok) assets->push_back(a);
        } else if (kind == "dll" && f.size() == 3 && !assets->empty()) {
            AssetFileRecord d;
            ok = ReadFile(f, 0, &d);
            if (ok) assets->back().dlls.push_back(d);
        }
        if (!ok) {
            *error = "line " + std::to_string(n) + ": not a valid asset or dll record";
            return false;
        }
    }
    return true;
}

}  // namespace

constexpr char kUsage[] =
    "usage: mksyslist LIST OUTPUT\n"
    "  writes the syslist file OUTPUT from the text list LIST\n";

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "mksyslist: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<SysListAssetFiles> assets;
    std::string error;
    if (!ParseList(in, &assets, &error)) {
        std::fprintf(stderr, "mksyslist: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (!SysListWriteFile(argv[2], SysListHeader{}, assets)) {
        std::fprintf(stderr, "mksyslist: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
