// caclient's "core" command: Core's console-agent commands as a console
// sends them, and their replies as lines of text.
//
//   status | list | details [IDS] | start IDS | stop IDS | host | checkrealm |
//   modifyrealm NUMBER NAME VERSION | realm | stats [IDS]
//
// IDS are service ids (decimal or 0x hexadecimal). modifyrealm asks for the
// realm first (DisplayRealm) and keeps its address: only the number, name
// and version change. Each reply is one line
// "reply <id> <fields>", and the rows of a list, details or statistics reply
// follow it as "row <fields>" lines; names are printed last, in quotes.
// Times are "DAYS,HUNDREDTHS (YYYY-MM-DD hh:mm:ss)" (the second the local
// time), a service's state and auto-start number are followed by words in
// brackets ("state=2 (running)").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/corecmdwire.h"
#include "platform/net/ca/camsg.h"

struct CoreCommand {
    int32_t id = 0;               // the command id (the message's code)
    std::vector<uint8_t> stream;  // the argument stream, empty for none
    size_t services = 0;          // ids given to start or stop
    size_t finished = 0;          // rows answered so far (start, stop)
    bool modifyRealm = false;     // DisplayRealm first, then ModifyRealm with `realm`
    CoreRealmRecord realm;
};

// Builds the command from its words. False with *error for a bad command.
bool CoreCommandParse(const std::vector<std::string>& words, CoreCommand* out, std::string* error);

// Prints a reply (message code = reply id, data = its record). True when
// it is the last reply of the message sent.
bool CoreReplyPrint(CoreCommand* command, const CAMsg& reply);
// After the last reply of a message: true when the command sends another
// (ModifyRealm after the realm came), its id and stream then set.
bool CoreCommandNext(CoreCommand* command, const CAMsg& lastReply);
