// Slot and module operations.
#include "diskserver/admin/slotops.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "diskserver/admin/sabody.h"
#include "diskserver/admin/sacodes.h"
#include "diskserver/admin/safunctions.h"
#include "diskserver/admin/sahandlers.h"
#include "diskserver/admin/sarequest.h"
#include "diskserver/admin/slotview.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/servertable.h"
#include "platform/vove/wire/fsstatus.h"

// Carries out the slot commands on disks and streamers, from online and erase to tape motions and
// raw block reads. An operation finds its slot with SlotLookup, tests a snapshot of it and, where
// the device has to act, sends a function through SAExecute, with an encoded body if one is
// needed. Outcomes go into the request's result, and SlotFailSA adds the details of a failed send.
// The System volume sets the order: it goes online before other disks and offline after them, and
// this flag follows it.
std::atomic<uint16_t> systemOnlineFlag{0};

namespace {

constexpr int32_t kFirstNumber = 1;
constexpr int32_t kLastNumber = 31;
constexpr int32_t kDefaultNumber = 3;
constexpr size_t kEraseNameChars = 30;
constexpr uint32_t kRegionShift = 13;  // 8192 blocks a region
// The lower share limit stands for at most this many blocks.
constexpr uint32_t kShareCap = 2048;
// While half of the usable blocks is no more than this, the upper limit stays at kMaxShare.
constexpr uint32_t kLargeHalf = 2097152;
constexpr int32_t kMaxShare = 50;

const MChar kSystemName[] = u"System";

int32_t SlotNumber(const PodEntry& e) {
    // The entry must be an element of podTable itself; a copy would give a meaningless number.
    return static_cast<int32_t>(&e - podTable);
}

// True when a disk slot other than `self` matches.
template <typename Match>
bool OtherDisk(int32_t self, Match match) {
    for (int32_t i = 0; i < kPodSlots; ++i) {
        if (i == self) continue;
        // The match sees a copy, and only that of a disk, so the callers' conditions need not test
        // the kind.
        const SlotSnapshot s = SlotSnapshotOf(i);
        if (s.kind == kSlotDisk && match(s)) return true;
    }
    return false;
}

// The master's copy of a slave's slot follows a successful online or
// offline at once (the slave's next pod-status datagram says the same): the
// disk finder, through which the slave's root is linked, looks at it.
void FollowSlaveState(PodEntry& slot, int32_t state) {
    if (SlotNumber(slot) < kLocalSlots) return;
    // State and status code change under one hold of the semaphore, so another holder sees both or
    // neither.
    std::lock_guard<FastSem> g(podTableSem);
    slot.volume.diskState.store(state);
    slot.status.code = state;
}

bool Online(const SlotSnapshot& s) {
    return s.diskState == kDiskOnline;
}

// The request's 8-bit name as an MStr of at most `most` characters.
void WideName(const char* text, MChar* out, size_t most) {
    // A longer name is cut without notice, and `out` needs room for `most` characters and the
    // terminator. The cast keeps bytes above 127 in the range 128 to 255 instead of sign-extending
    // them.
    size_t n = 0;
    for (; n < most && text[n] != '\0'; ++n)
        out[n] = static_cast<unsigned char>(text[n]);
    out[n] = 0;
}

// The usable blocks of a volume: blocks - blocksPerTrack - offset.
int64_t Usable(const VolumeHeader& vh) {
    // Signed 64-bit arithmetic lets a header with too few blocks give a negative number instead of
    // a huge one; callers test for zero or less.
    return int64_t{vh.blocks} - int64_t{vh.blocksPerTrack} - int64_t{vh.offset};
}

// descriptors in use / (blocks in use + 1) x 100, truncated, within the limits.
int32_t UseShare(const SlotSnapshot& s, const ShareLimits& limits) {
    // The added 1 keeps an empty disk from dividing by zero: 250 descriptors and 999 blocks in use
    // give 25.
    const double share = static_cast<double>(s.descriptorsInUse) /
                         (static_cast<double>(s.blocksInUse) + 1.0) * 100.0;
    // Clamped before the conversion, as a double outside the int32_t range must not be converted.
    const int32_t truncated = static_cast<int32_t>(std::clamp(share, 0.0, 100.0));
    return std::clamp(truncated, limits.minimum, limits.maximum);
}

// The volume number an erase gives the disk: 0, or a console result code.
int32_t EraseNumber(SlotRequest& request, const SlotSnapshot& me, int32_t self) {
    const bool given = (request.flags & kEraseFlagNumber) != 0;
    // Only the low five bits of the disk's present number are taken over, while a number given in
    // the request is tested whole.
    int32_t number = given ? request.volumeNumber : (me.header.volumeNumber & 31);
    if (number < kFirstNumber || number > kLastNumber) {
        if (given) return kConsoleNumberRange;
        number = kDefaultNumber;
    }
    // Held-back disks do not occupy a number.
    auto carried = [&](int32_t n) {
        return OtherDisk(self, [n](const SlotSnapshot& s) {
            return !s.heldBack && (s.header.volumeNumber & 31) == n;
        });
    };
    // With 30 and 31 taken, a search from 30 goes on to 31 and then to 1. It ends after 31
    // candidates, and a given number is never replaced by another.
    for (int32_t tried = 0; carried(number); ++tried) {
        // Without a number of its own the search moves on, but no further
        // than one round of the numbers.
        if (given || tried + 1 >= kLastNumber) {
            request.volumeNumber = number;
            return kConsoleNumberTaken;
        }
        number = number % kLastNumber + 1;
    }
    request.volumeNumber = number;
    return 0;
}

void EraseDisk(SlotRequest& request, PodEntry& slot) {
    const int32_t self = SlotNumber(slot);
    const SlotSnapshot me = SlotSnapshotOf(self);
    // States are compared by order: kDiskDriverReady is the lowest one from which an erase may
    // start.
    if (me.diskState < kDiskDriverReady) {
        request.result = kConsoleNotReady;
        return;
    }
    if (me.diskState == kDiskOnline) {
        request.result = kConsoleNotOffline;
        return;
    }
    // A negative busy value means that the slot lock is free.
    if (me.busy >= 0) {
        request.result = kConsoleBusy;
        return;
    }
    if (const int32_t rc = EraseNumber(request, me, self); rc != 0) {
        request.result = rc;
        return;
    }
    // The name, 8-bit, at most 30 characters.
    char name[kEraseNameChars + 1] = {};
    const std::string current = VolumeNameText(me.header);
    // The array has one byte more than is copied and starts zeroed, so a name of 30 characters
    // still ends in a terminator.
    std::strncpy(name, (request.flags & kEraseFlagName) != 0 ? request.name : current.c_str(),
                 kEraseNameChars);
    MChar wide[kEraseNameChars + 1];
    WideName(name, wide, kEraseNameChars);
    // A System volume, as it is or as the erase makes it, is erased only
    // while every disk is offline: its erase gives the system a new top
    // container.
    const bool system = SlotVolumeNamed(me, kSystemName) || MStrCmp(wide, kSystemName) == 0;
    if (system && OtherDisk(self, Online)) {
        request.result = kConsoleAllOffline;
        return;
    }
    // An offline disk with the same name does not stand in the way; only online ones are compared.
    if (OtherDisk(self,
                  [&](const SlotSnapshot& s) { return Online(s) && SlotVolumeNamed(s, wide); })) {
        request.result = kConsoleNameTaken;
        return;
    }
    // Tested before the value is narrowed to uint32_t, where a negative one would turn into a huge
    // size.
    const int64_t usable = Usable(me.header);
    if (usable <= 0) {
        request.result = kConsoleNotReady;
        return;
    }
    // The limits go into the request before the share is tested, so a refusal for range carries
    // them back.
    const ShareLimits limits = DescriptorShareLimits(static_cast<uint32_t>(usable));
    request.minPercentage = limits.minimum;
    request.maxPercentage = limits.maximum;
    int32_t share = 0;
    if ((request.flags & kEraseFlagShare) != 0) {
        // Too high a share is lowered, too low a one refused: with limits 2 and 50, 80 becomes 50
        // but 1 ends the erase.
        share = std::min(request.percentage, limits.maximum);
        if (share < limits.minimum) {
            request.result = kConsoleShareRange;
            return;
        }
    } else if (me.descriptorsInUse == 0 && me.blocksInUse == 0) {
        // With nothing in use there is no ratio to follow, so the middle is taken: limits 2 and 50
        // give 26.
        share = (limits.minimum + limits.maximum) / 2;
    } else {
        share = UseShare(me, limits);
    }
    request.percentage = share;
    AdminPrintf(request.console, "Disk space to be allocated to file descriptors: %4d%%\r\n",
                share);

    SAInitBody init;
    init.volumeNumber = static_cast<uint16_t>(request.volumeNumber);
    // The percentage becomes a count per region here; the request keeps the percentage.
    init.share = DescriptorShare(static_cast<uint32_t>(usable), share);
    std::memcpy(init.name, name, sizeof name);
    uint8_t body[kSaBodyBytes];
    SAInitBodyEncode(init, body);
    SlotSendSA(request, kSaInitialize, slot, body, true);
}

void EraseStreamer(SlotRequest& request, PodEntry& slot) {
    const int32_t self = SlotNumber(slot);
    if (SlotSnapshotOf(self).busy >= 0) {
        request.result = kConsoleBusy;
        return;
    }
    // The tape is moved to its first header and rewound before its type is judged. A failure here
    // keeps its code in `detail` but copies no slot status.
    if (const int32_t rc = SAPositionRequest(slot, kTapeFirstHeader); rc != 0) {
        request.result = kConsoleCartridgeError;
        request.detail = rc;
        return;
    }
    // This function reports success as kSaRewindDone rather than 0, so SlotSendSA, which takes any
    // nonzero reply as a failure, cannot be used.
    if (const int32_t rc = SAExecute(kSaRewindWait, slot, nullptr); rc != kSaRewindDone) {
        SlotFailSA(request, slot, rc);
        return;
    }
    // A new snapshot, so that the type is the one known after the tape was positioned. Three kinds
    // of system tape are protected; any other type goes on to the erase.
    switch (SlotSnapshotOf(self).tape.type) {
        case kTapeDiagnostics:
            request.result = kConsoleDiagnosticTape;
            return;
        case kTapeInstallation:
            request.result = kConsoleInstallationTape;
            return;
        case kTapeUpdate:
            request.result = kConsoleUpdateTape;
            return;
        default:
            break;
    }
    SlotSendSA(request, kSaInitialize, slot, nullptr, true);
}

// One tape request: 1 or failed.
void TapeRequest(SlotRequest& request, int32_t function) {
    PodEntry* slot = SlotLookup(request, kWantStreamer);
    if (slot != nullptr) SlotSendSA(request, function, *slot, nullptr, true);
}

// Continue and stop: only for a streamer whose operation runs (slot lock
// taken); their replies carry the streamer's state.
void RunningTapeRequest(SlotRequest& request, int32_t function, int32_t idle) {
    PodEntry* slot = SlotLookup(request, kWantStreamer);
    if (slot == nullptr) return;
    // The reverse of the erase test: here a free slot lock is the reason to refuse.
    if (SlotSnapshotOf(SlotNumber(*slot)).busy < 0) {
        request.result = idle;
        return;
    }
    const int32_t rc = SAExecute(function, *slot, nullptr);
    // Zero and positive replies are states, not errors, and leave the request's result as it was.
    if (rc < 0) SlotFailSA(request, *slot, rc);
}

}  // namespace

// Keeps the raw reply in `detail` and copies the slot's status beside it, so the caller can report
// both under the one result code.
void SlotFailSA(SlotRequest& request, const PodEntry& slot, int32_t saResult) {
    request.detail = saResult;
    CopySlotStatus(request, slot);
    request.result = kConsoleSaFailed;
}

// `started` is for operations that go on after the reply: success is then reported as in progress.
// Without it, success leaves the request's result unchanged.
void SlotSendSA(SlotRequest& request, int32_t function, const PodEntry& slot, const uint8_t* body,
                bool started) {
    const int32_t rc = SAExecute(function, slot, body);
    if (rc != 0) {
        SlotFailSA(request, slot, rc);
        return;
    }
    if (started) request.result = kConsoleInProgress;
}

void SlotOnline(SlotRequest& request) {
    PodEntry* slot = SlotLookup(request, kWantDisk);
    if (slot == nullptr) return;
    const int32_t self = SlotNumber(*slot);
    const SlotSnapshot me = SlotSnapshotOf(self);
    if (systemRootFid.load() == 0 || me.diskState < kDiskOffline) {
        request.result = kConsoleNotReady;
        return;
    }
    const bool system = SlotVolumeNamed(me, kSystemName);
    const bool systemElsewhere = OtherDisk(
        self, [](const SlotSnapshot& s) { return Online(s) && SlotVolumeNamed(s, kSystemName); });
    // Another volume needs a System disk already online in a different slot.
    if (!system && !systemElsewhere) {
        request.result = kConsoleSystemFirst;
        return;
    }
    // Two System volumes may not be online together.
    if (system && systemElsewhere) {
        request.result = kConsoleDuplicateName;
        return;
    }
    const int32_t rc = SAExecute(kSaDiskOnline, *slot, nullptr);
    if (rc != 0) {
        SlotFailSA(request, *slot, rc);
        return;
    }
    // Must come before PodLinkRoot, which for a slave's slot depends on the state stored here.
    FollowSlaveState(*slot, kDiskOnline);
    if (const int32_t linked = PodLinkRoot(*slot); linked < 0) {
        // The link's error takes the place of the slot status. The disk is not taken offline
        // again, and for a System disk the early return leaves systemOnlineFlag unset.
        request.statusCopy = StatusRecord{linked, {0, 0, 0}};
        request.result = kConsoleRootNotLinked;
        return;
    }
    if (system) systemOnlineFlag.store(1);
}

void SlotOffline(SlotRequest& request) {
    PodEntry* slot = SlotLookup(request, kWantDisk);
    if (slot == nullptr) return;
    const int32_t self = SlotNumber(*slot);
    const SlotSnapshot me = SlotSnapshotOf(self);
    // Tested for equality first, so that an offline disk gets its own answer; lower states are not
    // ready.
    if (me.diskState == kDiskOffline) {
        request.result = kConsoleAlreadyOffline;
        return;
    }
    if (me.diskState < kDiskOffline) {
        request.result = kConsoleNotReady;
        return;
    }
    const bool system = SlotVolumeNamed(me, kSystemName);
    // System goes last: any other online disk holds it back.
    if (system && OtherDisk(self, Online)) {
        request.result = kConsoleOthersFirst;
        return;
    }
    const int32_t rc = SAExecute(kSaDiskOffline, *slot, nullptr);
    if (rc != 0) {
        SlotFailSA(request, *slot, rc);
        return;
    }
    FollowSlaveState(*slot, kDiskOffline);
    // Cleared before the root is unlinked, so a failed unlink does not leave the flag set.
    if (system) systemOnlineFlag.store(0);
    if (const int32_t unlinked = PodUnlinkRoot(*slot); unlinked < 0) {
        request.statusCopy = StatusRecord{unlinked, {0, 0, 0}};
        request.result = kConsoleRootNotLinked;
    }
}

void SlotStop(SlotRequest& request) {
    PodEntry* slot = SlotLookup(request, kWantDisk);
    if (slot == nullptr) return;
    if (SlotSnapshotOf(SlotNumber(*slot)).diskState < kDiskOffline) {
        request.result = kConsoleNotReady;
        return;
    }
    // Sent for offline and online disks alike, and success is not reported as in progress.
    SlotSendSA(request, kSaDiskStop, *slot, nullptr, false);
}

// Percentages between which the descriptor share may lie. For 100000 usable blocks the minimum is
// 2048 / 100000, 2.548 after adding 0.5, so 2, and the maximum 50. For 10000000 the minimum is 0
// and the maximum 20. The minimum does not exceed the maximum for any nonzero size, which the
// clamp in UseShare relies on.
ShareLimits DescriptorShareLimits(uint32_t usable) {
    ShareLimits limits;
    if (usable == 0) return limits;
    const double u = usable;
    const double low = std::min(usable / 2, kShareCap) / u * 100.0 + 0.5;
    limits.minimum = static_cast<int32_t>(low);
    limits.maximum =
        usable / 2 <= kLargeHalf ? kMaxShare : static_cast<int32_t>(kLargeHalf / u * 100.0);
    return limits;
}

// Spreads the share evenly over the regions: 10% of 100000 blocks is 10000, over 12 + 1 regions
// gives 769. The added region covers the partial last one and rules out a zero divisor. Up to 100%
// the result stays below 8192, so it fits 16 bits; a negative percentage counts as 0.
uint16_t DescriptorShare(uint32_t usable, int32_t percentage) {
    const uint64_t regions = (usable >> kRegionShift) + 1;
    const uint64_t part = uint64_t{usable} * static_cast<uint64_t>(std::max(percentage, 0)) / 100;
    return static_cast<uint16_t>(part / regions);
}

void SlotErase(SlotRequest& request) {
    PodEntry* slot = SlotLookup(request, kWantAny);
    if (slot == nullptr) return;
    switch (slot->kind.load()) {
        case kSlotDisk:
            EraseDisk(request, *slot);
            return;
        case kSlotStreamer:
            EraseStreamer(request, *slot);
            return;
        default:
            request.result = kConsoleBadSlot;
            return;
    }
}

void SlotEraseInfo(SlotRequest& request) {
    PodEntry* slot = SlotLookup(request, kWantAny);
    if (slot == nullptr) return;
    const int8_t kind = slot->kind.load();
    if (kind == kSlotStreamer) {
        request.result = kConsoleNotDisk;
        return;
    }
    if (kind != kSlotDisk) {
        request.result = kConsoleBadSlot;
        return;
    }
    const SlotSnapshot me = SlotSnapshotOf(SlotNumber(*slot));
    const int64_t usable = Usable(me.header);
    if (me.diskState < kDiskDriverReady || usable <= 0) {
        request.result = kConsoleNotReady;
        return;
    }
    // The whole number is tested here, without the five-bit mask that an erase applies, and -1
    // tells the caller that there is no valid one.
    const int32_t number = me.header.volumeNumber;
    const bool valid = number >= kFirstNumber && number <= kLastNumber;
    request.volumeNumber = valid ? number : -1;
    // The copy below brings no terminator; it comes from this clearing.
    std::memset(request.name, 0, sizeof request.name);
    const std::string name = VolumeNameText(me.header);
    std::memcpy(request.name, name.data(), name.size());
    request.usableBlocks = static_cast<uint32_t>(usable);
    request.blocksInUse = me.blocksInUse;
    const double regions = static_cast<double>((usable >> kRegionShift) + 1);
    // The reverse of DescriptorShare, with sectorSize as the count per region: 13 regions of 769
    // in 100000 blocks give 9.997, and the added 0.5 turns that into 10 instead of 9.
    request.percentage = static_cast<int32_t>(
        std::clamp(regions * me.header.sectorSize / usable * 100.0 + 0.5, 0.0, 2147483647.0));
    const ShareLimits limits = DescriptorShareLimits(static_cast<uint32_t>(usable));
    request.minPercentage = limits.minimum;
    request.maxPercentage = limits.maximum;
    // A disk without a valid number has no usage worth following, so it gets the middle of the
    // limits.
    request.suggestedPercentage =
        valid ? UseShare(me, limits) : (limits.minimum + limits.maximum) / 2;
}

void SlotRename(SlotRequest& request) {
    PodEntry* slot = SlotLookup(request, kWantDisk);
    if (slot == nullptr) return;
    const int32_t self = SlotNumber(*slot);
    const SlotSnapshot me = SlotSnapshotOf(self);
    MChar wide[kVolumeNameUnits + 1];
    WideName(request.name, wide, kVolumeNameUnits);
    const int32_t number = me.header.volumeNumber;
    // The first refusal that applies is the one reported, so the state of the disk comes before
    // any fault of the new name.
    if (me.diskState != kDiskOffline) {
        request.result = kConsoleNotOffline;
    } else if (SlotVolumeNamed(me, kSystemName)) {
        request.result = kConsoleSystemKeepsName;
    } else if (number < kFirstNumber || number > kLastNumber) {
        // A number outside 1 to 31 is taken as the mark of a disk that was never erased.
        request.result = kConsoleNotErased;
    } else if (MStrCmp(wide, kSystemName) == 0) {
        request.result = kConsoleSystemByErase;
    } else if (OtherDisk(self, [&](const SlotSnapshot& s) {
                   return Online(s) && SlotVolumeNamed(s, wide);
               })) {
        request.result = kConsoleDuplicateName;
    } else {
        SARenameBody rename;
        MStrCpy(rename.name, wide);
        uint8_t body[kSaBodyBytes];
        SARenameBodyEncode(rename, body);
        SlotSendSA(request, kSaRename, *slot, body, false);
    }
}

void SlotRewind(SlotRequest& request) {
    TapeRequest(request, kSaRewind);
}

void SlotFormat(SlotRequest& request) {
    TapeRequest(request, kSaFormatTape);
}

void SlotRetension(SlotRequest& request) {
    TapeRequest(request, kSaRetension);
}

void SlotContinue(SlotRequest& request) {
    // The last argument is the result given when no operation is running.
    RunningTapeRequest(request, kSaContinue, kConsoleNothingToContinue);
}

void SlotStopOperation(SlotRequest& request) {
    RunningTapeRequest(request, kSaStopOperation, kConsoleIdle);
}

void SlotVolumeHeader(VolumeHeaderRequest& r) {
    // Stays -1 on each early return, so the header may be used only when the status is 0.
    r.status = -1;
    PodEntry* slot = SlotLookup(r.request, kWantDisk);
    if (slot == nullptr) return;
    const SlotSnapshot me = SlotSnapshotOf(SlotNumber(*slot));
    if (me.diskState < kDiskDriverReady) {
        r.request.result = kConsoleNotReady;
        return;
    }
    r.header = me.header;
    r.status = 0;
}

void ShowVolumeHeader(FsConsoleContext* console, const VolumeHeader& h) {
    AdminPrintf(console, "Volume #:    %8d    Volume name: \"%s\"\r\n", h.volumeNumber,
                VolumeNameText(h).c_str());
    AdminPrintf(console, "Blocks:      %8u    Blocks/track:  %8u\r\n", h.blocks, h.blocksPerTrack);
    AdminPrintf(console, "Tracks/cyl:  %8u    Cylinders:     %8u\r\n", h.tracksPerCyl, h.cylinders);
    // A shift by 64 or more is undefined, so such a size shows 0 blocks; 13 shows 8192.
    const unsigned long long span = h.regSize < 64 ? 1ULL << h.regSize : 0;
    AdminPrintf(console, "Reg.Size:    %8d (%8llu blocks)\r\n", h.regSize, span);
    AdminPrintf(console, "Sector size: %8d    Offset:        %8d\r\n", h.sectorSize, h.offset);
    AdminPrintf(console, "Version:     %8d    New bad blocks:%8d\r\n", h.version, h.newBadBlocks);
}

void SlotReadBlock(DiskBlockRequest& r) {
    r.status = -1;
    r.hidden = false;
    PodEntry* slot = SlotLookup(r.request, kWantDisk);
    if (slot == nullptr) return;
    const int32_t self = SlotNumber(*slot);
    if (self >= kLocalSlots) {
        r.request.result = kConsoleNotLocal;
        return;
    }
    const SlotSnapshot me = SlotSnapshotOf(self);
    // The cache is addressed by volume number, not by slot.
    const int16_t volume = static_cast<int16_t>(me.header.volumeNumber & 31);
    // Block numbers start at 0, so the last readable one is blocks - 1.
    if (r.block >= me.header.blocks) {
        r.request.result = kConsoleBlockUnread;
        r.request.detail = kFsPastEnd;
        return;
    }
    // A hidden block counts as a successful read of zeros; only `hidden` tells it from a block
    // that really holds zeros.
    if (FsBlockHiddenFromRawReads(volume, r.block)) {
        std::memset(r.data, 0, sizeof r.data);
        r.hidden = true;
        r.status = 0;
        return;
    }
    FsBuffer* buf = nullptr;
    const int32_t rc = GetBuffer(volume, static_cast<int32_t>(r.block), &buf);
    if (rc < 0) {
        r.request.result = kConsoleBlockUnread;
        r.request.detail = rc;
        return;
    }
    std::memcpy(r.data, FsBufData(buf), sizeof r.data);
    // Given back only after the copy, since the buffer may be reused from here on. The failure
    // path above has no buffer to return.
    PutBuffer(buf);
    r.status = 0;
}
