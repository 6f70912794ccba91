/*
 * Passes non-null debug text unchanged to the host's terminal writer.
 */
#include "platform/host/debugout.h"

#include "platform/host/terminal.h"

void HostOutputDebugString(const char* text) {
    if (text == nullptr) return;
    HostTerminalWrite(text);
}
