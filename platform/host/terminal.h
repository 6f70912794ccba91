// The program's terminal: one reader of standard input for the whole
// program, so that the boxes of the dialog seam and the program's own window
// never read it at the same time. A line goes to a box that waits for its
// answer when there is one (the first that began to wait), else to the
// window's line sink, in order. The end of input stops the reading and
// nothing else: boxes still waiting then get no answer.
//
// The reader runs only in a program that starts it (the launcher); standard
// input counts as the terminal when it is a terminal, a pipe or a socket (so
// that tests drive it through a pipe), not /dev/null or a file. Every call is
// thread safe.
#pragma once

#include <functional>
#include <string>

// Starts the reader (once): true when standard input is such a terminal and
// the reader runs.
bool HostTerminalStart();
// True while the reader runs (started, input not ended).
bool HostTerminalActive();
// True when standard input is a real terminal (a tty), not a pipe.
bool HostTerminalIsTty();
// True when standard input is what the reader takes for the terminal: a
// tty, a pipe or a socket.
bool HostTerminalInputIsInteractive();

// A box's question: waits for the next line, true with it (without its line
// end), false when input ends or no reader runs. On a thread that owns a
// window, the window's messages are served meanwhile (HostModalWait).
bool HostTerminalAsk(std::string* line);

// Where lines go when no box waits. Lines read before a sink is set are kept
// for it (the last 64). An empty function stops the delivery.
void HostTerminalSetSink(std::function<void(const std::string& line)> sink);

// While another program owns the terminal (a component's terminal form):
// the reader reads nothing until the pause is released. Pauses nest.
void HostTerminalPause(bool pause);

// The program's output on standard error: its own lines (boxes, tray and
// menu lines, debug output) and what it relays from programs it started.
// HostTerminalWrite writes `text` in one piece, first ending the line that
// relayed output left unfinished, so that the program's text begins on a
// line of its own; HostTerminalWriteLine adds a line feed.
void HostTerminalWrite(const std::string& text);
void HostTerminalWriteLine(const std::string& line);
// Copies the output of a program this one started (`fd`, the read end of
// its output pipe, which the call takes over) onto standard error, on a
// thread of its own, until every writer of the pipe has closed it.
void HostTerminalRelay(int fd);
