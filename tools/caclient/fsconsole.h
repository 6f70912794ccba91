// caclient's "fs" mode: the console program's stand-in for the disk
// server's FS consoles ("Primary File Svc").
//
//   caclient fs HOST [--level L] [--takeover] [--checked] [--form]
//               [--no-attach] [--no-password-check] [--no-login --console N]
//
// Login: an access to task 0 and a login request for level L (default 1).
// For levels 2-4 the password is the first line of standard input (never an
// argument; not echoed on a terminal; never printed or traced); what is
// sent is its stored form, made with the salt the service's host gives for
// the level (with --form the line is the form itself). --checked has the
// host check the form first and, when it passes, asks for no password test
// with an empty password; --no-password-check asks for none unchecked;
// --takeover takes over the level's last console when every console is in
// use. The answer goes to standard error as "login status S index I prompt
// P"; a granted login opens the console's task (0; operator index + 1; 11;
// 12) and sends 1016 (--no-attach ends before the 1016). --no-login
// --console N opens task N and nothing else.
//
// Then one command a line: words split at blanks, a word in double quotes
// whole, a word beginning with '/' a switch (its text without the '/'); the
// first word names the command (any case; fsCommandNames below), or
//   :id N WORDS       the command with id N and WORDS
//   :prompt           asks for the prompt        (:cwd the current directory)
//   :broadcast TEXT   a text to broadcast
//   :passwd L         changes level L's password: the old and the new one
//                     on the next two lines (an empty line: no password)
//   :quiet LINE       LINE with its output suppressed
// Texts go as ISO 8859-1 (a character it cannot hold refuses the line,
// unsent) and 1004 texts reach standard output byte for byte as UTF-8. An
// input request shows its prompt and takes the next line as its answer (no
// parameters at the end of the input). Standard error gets one line per
// event: "end", "logout", "forced logout", "password change S", "state S",
// "text N" (after :prompt and :cwd, N the text's length), "session ended".
// At the end of the input the console is logged out. Exit 0 after the
// logout; 1 with the status for a refused login or any other end; 2 for a
// bad command line.
#pragma once

// Runs "caclient fs ..." (argv[1] is "fs"): the program's exit code.
int FsConsoleMain(int argc, char** argv);
