// Change notices: timestamped lines on the host console and on the FS
// consoles when a slave server comes or goes or a slot's status changes.
// "SAMessageProc" wakes on the semaphore "SA message" (signalled after
// every slot status change) or every 3 s, and compares the server table and
// the slots with what it last reported.
#pragma once

#include <cstdint>

inline constexpr uint32_t kSaMessageWaitMs = 3000;

// "\r\n[HH:MM:SS] TEXT\r\n" (local time) on the host console, then to the
// FS consoles (AdminBroadcast).
void SANotice(const char* text);

// The process "SAMessageProc": `sem` is the "SA message" semaphore.
void SAMessageProc(intptr_t sem);

// One pass over the eight server records: a server whose `change` is set
// gives "Server X is now available." (its four slots are recorded without
// notices) or "Server X is no longer available."; otherwise each slot whose
// module kind or status code differs from the recorded pair gives "Slot
// XN: TEXT." unless its new code is 0, and the pair is recorded. Passes run
// one at a time.
void SACheckChanges();
