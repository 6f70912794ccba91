// Named events of the node (the stand-in for Windows named events): manual
// reset, shared by every program that holds one open, realised by the named
// event semaphores of the kernel (procipc.h). A program that creates an event
// no live program holds gets it fresh, in the state it asks for: an event left
// set by a program that crashed does not carry over.
#pragma once

#include <cstdint>

#include "platform/kernel/procipc.h"

inline constexpr char kDiskServiceTerminationEvent[] =
    "Local\\Zorlo Disk Service Termination Event";
inline constexpr char kServicesStartedEvent[] = "Local\\Zorlo Services Started Event";

// One open handle of a named event; closed by the destructor.
class NamedEvent {
  public:
    NamedEvent() = default;
    ~NamedEvent() { Close(); }
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Creates the event, or opens it when a live program holds it (then
    // `initiallySet` is not applied). 0, or a kernel status.
    int32_t Create(const char* name, bool initiallySet);
    // Opens an event a live program holds: 0, or kKernNotFound.
    int32_t Open(const char* name);
    // True when the last Create made the event (no live program held it).
    bool created() const { return created_; }
    bool valid() const { return id_ > 0; }

    int32_t Set();    // 0, or kKernBadId when not open
    int32_t Reset();  // 0, or kKernBadId when not open
    // 0 when set, kKernTimeout after `timeoutMs` (-1 waits for ever), kKernBadId.
    int32_t Wait(int32_t timeoutMs);
    void Close();

  private:
    NamedEventId id_ = 0;
    bool created_ = false;
};
