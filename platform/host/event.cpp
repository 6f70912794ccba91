/*
 * Keeps one kernel event id per object and passes each operation to the kernel's named event
 * calls, handing their status back unchanged.
 */
#include "platform/host/event.h"

int32_t NamedEvent::Create(const char* name, bool initiallySet) {
    // Gives up an id still held, which the new one would overwrite.
    Close();
    return CreateNamedEventSem(name, initiallySet, &id_, &created_);
}

int32_t NamedEvent::Open(const char* name) {
    Close();
    return OpenNamedEventSem(name, &id_);
}

int32_t NamedEvent::Set() {
    return SetNamedEventSem(id_);
}
int32_t NamedEvent::Reset() {
    return ResetNamedEventSem(id_);
}
int32_t NamedEvent::Wait(int32_t timeoutMs) {
    return WaitNamedEventSem(id_, timeoutMs);
}

void NamedEvent::Close() {
    if (id_ > 0) CloseNamedEventSem(id_);
    id_ = 0;
    created_ = false;
}
