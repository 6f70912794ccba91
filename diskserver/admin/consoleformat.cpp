// Numbers with thousands commas and hexadecimal dump lines.
#include "diskserver/admin/consoleformat.h"

#include <algorithm>
#include <cstdio>

#include "diskserver/admin/consolemsg.h"

char ConsoleShownChar(uint8_t byte) {
    // C0, DEL, C1 and 0xFF: what a terminal could take as a control.
    if (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F) || byte == 0xFF) return '.';
    return static_cast<char>(byte);
}

BigNumberText ConsoleBigNumber(uint64_t value) {
    BigNumberText number;
    // Digits go in backwards from the NUL, lowest first: 2^64 - 1 has 20 digits and 6 commas,
    // which exactly fill the 26 characters before it.
    char* end = number.text + sizeof number.text - 1;  // the NUL
    char* p = end;
    int digits = 0;
    do {
        // The comma waits until another digit is certain, so 999 gets none, while 1000 gets one
        // after its three zeros.
        if (digits != 0 && digits % 3 == 0) *--p = ',';
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
        ++digits;
    } while (value != 0);
    std::copy(p, end + 1, number.text);
    return number;
}

void ConsoleHexLine(const uint8_t* bytes, size_t count, char out[kHexLineChars + 1]) {
    count = std::min(count, kHexLineBytes);
    char* p = out;
    for (size_t i = 0; i < kHexLineBytes; ++i) {
        if (i < count) {
            // Each snprintf writes three characters and a NUL; the next field or the blanks
            // overwrite that NUL.
            std::snprintf(p, 4, "%02x ", bytes[i]);
        } else {
            std::snprintf(p, 4, "   ");
        }
        p += 3;
    }
    for (int i = 0; i < 4; ++i)
        *p++ = ' ';
    for (size_t i = 0; i < count; ++i)
        *p++ = ConsoleShownChar(bytes[i]);
    *p = '\0';
}

int32_t ConsoleHexLines(ConsoleSession* session, const uint8_t* data, size_t length) {
    for (size_t at = 0; at < length; at += kHexLineBytes) {
        char line[kHexLineChars + 1];
        // Passes all that remains and lets ConsoleHexLine cut it: 20 bytes give a line of 16 and
        // one of 4.
        ConsoleHexLine(data + at, length - at, line);
        if (const int32_t rc = ConsolePrintf(session, "%s\r\n", line); rc != 0) return rc;
    }
    return 0;
}
