// vdclient: the command-line client of the file service, for people, tests
// and benchmarks.
//
//   vdclient [--server ADDR:PORT] [--root FILEID] [--user ID] COMMAND ARGS...
//   vdclient --help | -h | COMMAND --help
//
// PATHs join names with '|' and start at the root (--root, else the root the
// realm's file service gives). Requests are made as --user, else as the
// node's administrator when a node runs on this host, else as user 0. Exit
// code 0 on success, 1 on a failure (the reason on standard error), 2 for a
// bad command line; a put or get stopped by Ctrl-C, SIGTERM or SIGHUP
// removes its fresh file and ends with 130, 143 or 129.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/textnumber.h"
#include "tools/vdclient/vdclient.h"

namespace {

// Turns the command line into one call of a command function. main reads the global options into a
// Client, looks the next word up in this table and passes the client and the remaining arguments
// to the function found there, whose result becomes the exit code. No connection is made here; the
// commands make their own, so help and misuse work without a node. The table also feeds the help
// texts and the usage line that commands print through CommandUsage, so a new entry appears in all
// of them, in table order.
constexpr Command kCommands[] = {
    {"ls", "[-i] [PATH]",
     "Lists a folder (the root without PATH): kind, size, modification time and name; -i\n"
     "(--ids) puts each entry's file id first, which tells two entries of one name apart. A\n"
     "name that is empty or begins or ends with a blank is shown in quotes.",
     ListCommand},
    {"stat", "PATH", "Shows a file's or folder's id, kind, size, owner, dates and protection.",
     StatCommand},
    {"get", "PATH LOCAL",
     "Copies a file out to the host file LOCAL (into it under the file's name when LOCAL is a\n"
     "folder; \"-\" for standard output). The copy is written to '.~get XXXXXX NAME' beside\n"
     "LOCAL, which an existing LOCAL is replaced with only once the copy is whole; a failed or\n"
     "stopped get removes it.",
     GetCommand},
    {"put", "LOCAL PATH",
     "Copies the host file LOCAL (\"-\" for standard input) in. When PATH names a folder the\n"
     "file goes into it under LOCAL's name. The data go to '~put XXXXXX NAME' beside it, which\n"
     "replaces a file of that name only once it is wholly written, so the disk needs room for\n"
     "both; a failed or stopped put removes it and leaves the old file as it was.",
     PutCommand},
    {"mkdir", "[--duplicate] PATH",
     "Makes a folder. A name that exists already is refused unless --duplicate asks for a\n"
     "second entry of the same name.",
     MakeDirCommand},
    {"rm", "[-r] PATH",
     "Removes a file, or an empty folder; -r removes a folder with everything in it.",
     RemoveCommand},
    {"911", "[PATH] | --file FILE",
     "Shows the reports of the node's 911 log (PATH, by default \"System|File Drawers|Error\n"
     "Logs|<realm> 911 Log\"), or of a 911 report file on this host (--file, for example\n"
     "911/911.rpt of the installation folder), one report a block, the oldest first.",
     Log911Command},
    {"copy", "PATH TARGET --peer HOST[:PORT] [TRANSFER OPTIONS]",
     "Copies a file or folder of this server into the folder TARGET of another server (the\n"
     "peer, PORT its file service, by default this node's port). The copy is the requester's,\n"
     "dated now. The transfer options: --peer-pipe HOST:PORT, the peer's pipe service when it\n"
     "is not on the port after its file service; --peer-root FILEID, the root of the peer's\n"
     "paths (default --root).",
     CopyCommand},
    {"move", "PATH TARGET --peer HOST[:PORT] [TRANSFER OPTIONS]",
     "Moves a file or folder to the folder TARGET of the peer, owners and dates kept. The\n"
     "source goes only once the peer has the whole tree.",
     MoveCommand},
    {"rcopy", "PATH NAME --peer HOST[:PORT] [--owner ID] [TRANSFER OPTIONS]",
     "Remote copy: the peer restores the file or folder PATH of this server below its path\n"
     "NAME (from its top, such as 'System|File Drawers'), owned by ID (0 keeps the owners).",
     RemoteCopyCommand},
    {"rcopy8", "PATH NAME --peer HOST[:PORT] [--owner ID] [TRANSFER OPTIONS]",
     "The compatible remote copy (an 8-bit NAME and a raw address), which needs the SPP\n"
     "transport.",
     RemoteCopy8Command},
    {"rget", "PEERPATH DEST --peer HOST[:PORT] [--owner ID] [TRANSFER OPTIONS]",
     "Reverse copy: the peer's file or folder PEERPATH is restored below the path DEST of\n"
     "this server (from its top; a DEST that holds a '|' loses its first character, so it\n"
     "begins with one: '|System|File Drawers').",
     ReverseCopyCommand},
    {"rget8", "PEERPATH DEST --peer HOST[:PORT] [--owner ID] [TRANSFER OPTIONS]",
     "The compatible reverse copy (an 8-bit DEST and a raw address).", ReverseCopy8Command},
};

const Command* FindCommand(const std::string& name) {
    for (const Command& c : kCommands) {
        // Names must match exactly, since abbreviations are not tried; a null result means there
        // is no such command.
        if (name == c.name) return &c;
    }
    return nullptr;
}

// The stream is standard output when help was asked for and standard error after a misuse, so
// scripts reading the output do not take usage text for data.
void PrintHelp(std::FILE* out) {
    std::fprintf(out,
                 "usage: vdclient [--server ADDR:PORT] [--root FILEID] [--user ID] COMMAND "
                 "ARGS...\n"
                 "       vdclient --help | -h | COMMAND --help\n\n"
                 "PATHs join names with '|', from the root of the realm's file service (for\n"
                 "example 'System|File Drawers'). vdclient finds the node through\n"
                 "ZORLO_PORT_BASE and ZORLO_RUNTIME_DIR, as the node itself does.\n\n"
                 "commands:\n");
    // The width of 6 fits the longest name, rcopy8; a longer one would push its synopsis out of
    // line.
    for (const Command& c : kCommands)
        std::fprintf(out, "  %-6s %s\n", c.name, c.synopsis);
    std::fprintf(out,
                 "\noptions:\n"
                 "  --server ADDR:PORT  the file service to ask (default: this node's)\n"
                 "  --root FILEID       the root of the paths (default: the realm's root)\n"
                 "  --user ID           the user the requests are made as\n");
}

void PrintCommandHelp(const Command& c, std::FILE* out) {
    // The table's texts are passed as arguments and not as the format, so a percent sign in them
    // prints as it is.
    std::fprintf(out, "usage: vdclient %s %s\n\n%s\n", c.name, c.synopsis, c.help);
}

bool IsHelp(const std::string& arg) {
    return arg == "--help" || arg == "-h";
}

bool HelpAsked(const Args& args) {
    // Looks at every argument, not just the first, so "rm -r X --help" explains rm and removes
    // nothing. The price is that a path spelled -h cannot be given to a command.
    for (const std::string& a : args) {
        if (IsHelp(a)) return true;
    }
    return false;
}

int Misuse(const std::string& why) {
    // The reason is printed before the long help text, and the returned code lets main leave with
    // a single return.
    std::fprintf(stderr, "vdclient: %s\n", why.c_str());
    PrintHelp(stderr);
    return kExitUsage;
}

}  // namespace

int CommandUsage(const char* name) {
    // An unknown name prints nothing but still gives the misuse code, so a command can return this
    // result directly.
    const Command* c = FindCommand(name);
    if (c != nullptr) std::fprintf(stderr, "usage: vdclient %s %s\n", c->name, c->synopsis);
    return kExitUsage;
}

int main(int argc, char** argv) {
    const Args args(argv + 1, argv + argc);
    Client client;
    size_t i = 0;
    // Options end at the first argument that is neither -h nor begins with two dashes. Whatever
    // follows the command name belongs to the command, so a --user placed there is not read as a
    // global option.
    for (; i < args.size() && (args[i].rfind("--", 0) == 0 || IsHelp(args[i])); ++i) {
        const std::string& opt = args[i];
        // Help wins at once, and the arguments after it are not checked.
        if (IsHelp(opt)) {
            PrintHelp(stdout);
            return kExitOk;
        }
        if (i + 1 >= args.size()) return Misuse(opt + " needs a value");
        // This step takes the value and the loop's own step then moves past it, so a value that
        // begins with dashes is not mistaken for an option.
        const std::string& value = args[++i];
        uint32_t n = 0;
        if (opt == "--server") {
            // Port 0 is refused here because --server has no default port, unlike --peer of the
            // transfer commands, which falls back to this node's.
            if (StrToTvNetAddr(value.c_str(), &client.server) != 0 ||
                TvNetAddrPort(client.server) == 0)
                return Misuse("bad server address " + value + " (give ADDR:PORT)");
            client.serverGiven = true;
            // The pointer leads into the local client, which lives until main returns and so for
            // the whole run of the command.
            VdSetServer(&client.server);
        } else if (opt == "--root") {
            // A root of 0 is refused because Client uses 0 for a root that was not given, and
            // Connect would then look up the realm's root instead.
            if (!TextToU32(value.c_str(), &n) || n == 0) return Misuse("bad root file id " + value);
            client.root = n;
        } else if (opt == "--user") {
            // The number is parsed only to check it. The text is kept because an empty string
            // means no --user, which keeps an explicit user 0 apart from the default.
            if (!TextToU32(value.c_str(), &n)) return Misuse("bad user id " + value);
            client.user = value;
        } else {
            return Misuse("unknown option " + opt);
        }
    }
    if (i >= args.size()) return Misuse("no command");
    const std::string name = args[i];
    // For "--root 5 ls -i" the loop stops at index 2, so the name is ls and the rest holds only
    // -i.
    const Args rest(args.begin() + static_cast<long>(i) + 1, args.end());
    // This word is not in the table, so it must be handled before the look-up. Help for an unknown
    // command falls back to the general text and still succeeds.
    if (name == "help") {
        const Command* c = rest.empty() ? nullptr : FindCommand(rest[0]);
        if (c != nullptr)
            PrintCommandHelp(*c, stdout);
        else
            PrintHelp(stdout);
        return kExitOk;
    }
    const Command* command = FindCommand(name);
    if (command == nullptr) return Misuse("unknown command " + name);
    // Asked only after the name was found, so an unknown command with --help is still a misuse,
    // and before the run, so that the command does not take --help for a path.
    if (HelpAsked(rest)) {
        PrintCommandHelp(*command, stdout);
        return kExitOk;
    }
    return command->run(client, rest);
}
