/*
 * Keeps registry-style keys and their values in text settings files, one file for each known key.
 * Opening or creating a key only records the file's path and the granted access; no descriptor
 * stays open between calls. A query reads the whole file again, while a change reads all lines,
 * edits them in memory and puts a new file in place by rename. Changes take turns through a lock
 * file, and queries need no lock because a rename shows them either the old file or the new one.
 * Lines that are not values pass through a change untouched.
 */
#include "platform/host/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/host/environ.h"

namespace {

constexpr char kDwordPrefix[] = "dword:";

// Ties a key to its file: the environment variable `fileVariable` may give the whole path,
// otherwise `fileName` is looked for in the zorlo folder of the configuration folder.
struct KeyPlace {
    RegRoot root;
    const char* subKey;
    const char* fileVariable;
    const char* fileName;
};

constexpr KeyPlace kPlaces[] = {
    {RegRoot::kCurrentUser, kSoloEditionKey, "ZORLO_SETTINGS_FILE", "solo-edition.ini"},
    {RegRoot::kLocalMachine, kServerKey, "ZORLO_SERVER_SETTINGS_FILE", "server.ini"},
};

// One line of a settings file: a value (with its name as written) or any
// other line, kept as it stands.
struct Line {
    // Only `raw` is written back to the file; `name` and `value` serve lookups, so an edit that
    // leaves `raw` alone changes nothing on disk.
    std::string raw;
    bool isValue = false;
    std::string name;
    RegValue value;
};

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The cast matters: tolower is undefined for a negative char, which bytes above 0x7F can
        // be.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

const KeyPlace* PlaceOf(RegRoot root, const char* subKey) {
    if (subKey == nullptr) return nullptr;
    for (const KeyPlace& p : kPlaces) {
        if (p.root == root && SameName(p.subKey, subKey)) return &p;
    }
    return nullptr;
}

std::string ConfigFolder() {
    // A variable that is set but empty counts as unset. When neither gives a folder the result is
    // "", which HostRegKeyFile passes on as "no file".
    if (const auto xdg = HostGetEnv("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return *xdg;
    if (const auto home = HostGetEnv("HOME"); home && !home->empty()) return *home + "/.config";
    return "";
}

// A quoted text starting at text[*at] (the opening quote): true with the
// unescaped text and *at past the closing quote.
bool ParseQuoted(std::string_view text, size_t* at, std::string* out) {
    // On failure *at keeps its old value, but *out may already hold part of the text.
    if (*at >= text.size() || text[*at] != '"') return false;
    out->clear();
    for (size_t i = *at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            *at = i + 1;
            return true;
        }
        if (c == '\\') {
            if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) return false;
            // Stepping over the escaped character here keeps an escaped quote from ending the
            // text.
            out->push_back(text[++i]);
            continue;
        }
        out->push_back(c);
    }
    return false;
}

std::string Quote(std::string_view text) {
    // The inverse of ParseQuoted: a\b becomes "a\\b". Line ends are not escaped, so Change refuses
    // them beforehand.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool AllBlank(std::string_view text) {
    for (const char c : text) {
        // Accepting '\r' lets files with CRLF line ends parse, since ReadLines splits at '\n'
        // only.
        if (c != ' ' && c != '\t' && c != '\r') return false;
    }
    return true;
}

// Reads a value line; false when `raw` is no value.
bool ParseValue(std::string_view raw, Line* line) {
    size_t at = 0;
    while (at < raw.size() && (raw[at] == ' ' || raw[at] == '\t'))
        ++at;
    std::string name;
    if (!ParseQuoted(raw, &at, &name) || name.empty()) return false;
    // No blank may stand on either side of the '=': the quoted name, the sign and the value must
    // touch.
    if (at >= raw.size() || raw[at] != '=') return false;
    ++at;
    RegValue value;
    if (at < raw.size() && raw[at] == '"') {
        value.type = kRegSz;
        if (!ParseQuoted(raw, &at, &value.text)) return false;
    } else if (raw.substr(at, sizeof kDwordPrefix - 1) == kDwordPrefix) {
        // sizeof counts the closing NUL, so the prefix is 6 characters long.
        at += sizeof kDwordPrefix - 1;
        size_t digits = 0;
        uint32_t v = 0;
        while (at < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[at]))) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(raw[at])));
            // Works digit by digit: 1f gives 1, then 1 * 16 + 15 = 31.
            v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
            ++at;
            // Eight hex digits fill 32 bits; a ninth would push the first one out, so the line is
            // refused instead.
            if (++digits > 8) return false;
        }
        if (digits == 0) return false;
        value.type = kRegDword;
        value.dword = v;
    } else {
        return false;
    }
    // Anything but blanks after the value spoils the line, a trailing comment included.
    if (!AllBlank(raw.substr(at))) return false;
    // *line is filled only after the whole line has parsed, so a refused line keeps isValue false
    // and its raw text.
    line->isValue = true;
    line->name = name;
    line->value = value;
    return true;
}

std::string ValueLine(const std::string& name, const RegValue& value) {
    if (value.type == kRegDword) {
        char hex[16];
        // Padded to eight digits, so 31 is written as dword:0000001f; with the NUL that takes 9 of
        // the 16 bytes.
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(value.dword));
        return Quote(name) + "=" + kDwordPrefix + hex;
    }
    return Quote(name) + "=" + Quote(value.text);
}

bool IsComment(std::string_view raw) {
    size_t at = 0;
    while (at < raw.size() && (raw[at] == ' ' || raw[at] == '\t' || raw[at] == '\r'))
        ++at;
    // Blank lines and [section] headers count as comments too, which spares them the warning.
    // Testing for the end first keeps raw[at] within the text.
    return at == raw.size() || raw[at] == ';' || raw[at] == '#' || raw[at] == '[';
}

// Warns once per process for each line that is no value.
void WarnOnce(const std::string& file, size_t lineNo, const std::string& raw) {
    static std::mutex mutex;
    static std::set<std::string> warned;
    std::lock_guard<std::mutex> hold(mutex);
    // The line number is left out of the key, so a bad line that merely moves is not reported
    // again. The newline parts path and text, as `raw` contains none.
    if (!warned.insert(file + '\n' + raw).second) return;
    std::fprintf(stderr, "settings: %s line %zu is not a value and is skipped: %s\n", file.c_str(),
                 lineNo, raw.c_str());
    std::fflush(stderr);
}

// The lines of `file`: nothing when it does not exist (ENOENT) or cannot be
// read (`err` set to the errno).
std::optional<std::vector<Line>> ReadLines(const std::string& file, int* err, bool warn) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *err = errno;
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    std::vector<Line> lines;
    size_t pos = 0;
    // A last line without '\n' still counts, and a final '\n' adds no empty line: "a\nb" and
    // "a\nb\n" both give two lines. An empty file gives an empty list, which differs from nothing.
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        Line line;
        line.raw = text.substr(pos, nl - pos);
        pos = nl + 1;
        // ParseValue must come first in this condition, since it also fills `line`; behind `warn`
        // it would be skipped for changes, which would then find no values.
        if (!ParseValue(line.raw, &line) && !IsComment(line.raw) && warn) {
            std::string shown = line.raw;
            // The '\r' is dropped from the message only; line.raw keeps it and a later change
            // writes it back.
            if (!shown.empty() && shown.back() == '\r') shown.pop_back();
            WarnOnce(file, lines.size() + 1, shown);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // write may take only part of the text, hence the loop; a result of 0 counts as failure so
        // that it cannot spin forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    // Examples: "/a/b.ini" gives "/a", "/b.ini" gives "/", and "b.ini" gives ".".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

bool SyncFolder(const std::string& folder) {
    // A rename is an entry in the folder, so the folder itself has to be synced for the new name
    // to survive a crash.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Writes `lines` as the new `file`: temporary file, sync, rename, folder sync.
bool Replace(const std::string& file, const std::vector<Line>& lines) {
    // Callers hold the ChangeLock of `file`, because the temporary name is the same for all
    // writers. Every line gets a '\n', so a last line that had none gains one.
    std::string text;
    for (const Line& l : lines) {
        text += l.raw;
        text += '\n';
    }
    mode_t mode = 0600;
    struct stat st;
    // An existing file keeps its permission bits; a new one gets 0600.
    if (stat(file.c_str(), &st) == 0) mode = st.st_mode & 07777;
    const std::string temp = file + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // fchmod is needed because the mode given to open counts only for a newly made file and is cut
    // by the umask. The sync comes before the rename so that the name never leads to content that
    // is not on disk yet.
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    // close stands first so that the descriptor is closed even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    return SyncFolder(FolderOf(file));
}

// The exclusive lock beside `file` for one change; released by the destructor.
class ChangeLock {
  public:
    // The lock sits on a separate file because Replace swaps the settings file for a new one, and
    // a lock on the old file would not keep out a writer that opens the new one. Each object opens
    // its own descriptor, so threads of one program exclude each other too, and a thread that took
    // a second lock for the same file would wait forever.
    explicit ChangeLock(const std::string& file) {
        fd_ = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~ChangeLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// A line end inside a name or text would split the value into two lines of the file.
bool HasLineEnd(std::string_view text) {
    return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos;
}

// Applies one change (value to set, or nothing to delete) under the lock.
int32_t Change(const RegKey& key, const char* name, const std::optional<RegValue>& value) {
    if ((key.access & kKeySetValue) == 0) return kRegAccessDenied;
    if (name == nullptr || name[0] == '\0' || HasLineEnd(name) ||
        (value && HasLineEnd(value->text))) {
        return kRegWriteFault;
    }
    // Taken before reading and held until Replace is done; otherwise two writers could start from
    // the same lines and the later rename would drop the other's change.
    ChangeLock lock(key.file);
    if (!lock.held()) return kRegWriteFault;
    int err = 0;
    std::optional<std::vector<Line>> lines = ReadLines(key.file, &err, false);
    if (!lines) return err == ENOENT ? kRegNotFound : kRegWriteFault;
    bool found = false;
    std::vector<Line> out;
    for (Line& l : *lines) {
        if (l.isValue && SameName(l.name, name)) {
            if (value && !found) {
                // The line keeps its place and the spelling of its name: setting "port" where the
                // file says "Port" leaves "Port".
                l.raw = ValueLine(l.name, *value);
                l.value = *value;
                out.push_back(std::move(l));
            }
            found = true;  // later lines of the same name go: one value a name
            continue;
        }
        out.push_back(std::move(l));
    }
    // Deleting a value that is absent returns before Replace, so the file is not rewritten.
    if (!value && !found) return kRegNotFound;
    if (value && !found) {
        Line l;
        // A new value goes to the end with the caller's spelling; isValue may stay false as only
        // `raw` is written.
        l.raw = ValueLine(name, *value);
        out.push_back(std::move(l));
    }
    return Replace(key.file, out) ? kRegOk : kRegWriteFault;
}

// Makes the folder of `file` (and a missing parent) with mode 0700.
bool MakeFolder(const std::string& file) {
    const std::string folder = FolderOf(file);
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // At most two levels are made: for /home/u/.config/zorlo/server.ini these are .config and
    // zorlo, while /home/u must exist. EEXIST is accepted since another program may make the same
    // folder meanwhile.
    const std::string parent = FolderOf(folder);
    if (stat(parent.c_str(), &st) != 0 && mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string HostRegKeyFile(RegRoot root, const char* subKey) {
    const KeyPlace* place = PlaceOf(root, subKey);
    if (place == nullptr) return "";
    // The variable replaces the whole path, not just the folder. "" is returned for an unknown key
    // and when no configuration folder can be told.
    if (const auto file = HostGetEnv(place->fileVariable); file && !file->empty()) return *file;
    const std::string folder = ConfigFolder();
    return folder.empty() ? "" : folder + "/zorlo/" + place->fileName;
}

const char* HostRegRootName(RegRoot root) {
    return root == RegRoot::kLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

int32_t HostRegOpenKey(RegRoot root, const char* subKey, uint32_t access, RegKey* key) {
    const std::string file = HostRegKeyFile(root, subKey);
    if (file.empty() || key == nullptr) return kRegBadKey;
    struct stat st;
    // Existence of a regular file is all that opening tests; whether it can be read shows at the
    // first query. *key is untouched on failure.
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kRegNotFound;
    key->file = file;
    // The header takes the key's spelling from the table, not from the caller. PlaceOf cannot
    // return null here, since a path was found for the same key.
    key->header = std::string("[") + HostRegRootName(root) + "\\" + PlaceOf(root, subKey)->subKey +
                  "]";
    key->access = access;
    return kRegOk;
}

int32_t HostRegCreateKey(RegRoot root, const char* subKey, uint32_t access, RegKey* key) {
    const std::string file = HostRegKeyFile(root, subKey);
    if (file.empty() || key == nullptr) return kRegBadKey;
    if (HostRegOpenKey(root, subKey, access, key) == kRegOk) return kRegOk;
    if (!MakeFolder(file)) return kRegWriteFault;
    const std::string header =
        std::string("[") + HostRegRootName(root) + "\\" + PlaceOf(root, subKey)->subKey + "]";
    {
        ChangeLock lock(file);
        struct stat st;
        if (!lock.held()) return kRegWriteFault;
        // Looked at again under the lock: another program may have created the file since the open
        // above failed, and its values would be overwritten by the bare header.
        if (stat(file.c_str(), &st) != 0) {
            Line l;
            l.raw = header;
            if (!Replace(file, {l})) return kRegWriteFault;
        }
    }
    return HostRegOpenKey(root, subKey, access, key);
}

int32_t HostRegQueryValue(const RegKey& key, const char* name, RegValue* value) {
    if ((key.access & kKeyQueryValue) == 0 || name == nullptr) return kRegAccessDenied;
    int err = 0;
    const std::optional<std::vector<Line>> lines = ReadLines(key.file, &err, true);
    if (!lines) return err == ENOENT ? kRegNotFound : kRegAccessDenied;
    for (const Line& l : *lines) {
        if (l.isValue && SameName(l.name, name)) {
            // The first line of that name wins, the same one a change keeps. `value` may be null
            // to ask only whether the name exists, and the type is left for the caller to check.
            if (value != nullptr) *value = l.value;
            return kRegOk;
        }
    }
    return kRegNotFound;
}

int32_t HostRegSetText(const RegKey& key, const char* name, const std::string& text) {
    RegValue v;
    v.type = kRegSz;
    v.text = text;
    return Change(key, name, v);
}

int32_t HostRegSetDword(const RegKey& key, const char* name, uint32_t value) {
    RegValue v;
    v.type = kRegDword;
    v.dword = value;
    return Change(key, name, v);
}

int32_t HostRegDeleteValue(const RegKey& key, const char* name) {
    // An absent value stands for deletion in Change, which removes every line of that name.
    return Change(key, name, std::nullopt);
}

void HostRegCloseKey(RegKey* key) {
    if (key != nullptr) *key = RegKey{};
}
