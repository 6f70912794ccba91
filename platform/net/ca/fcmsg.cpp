// Console message records: item tables, images, the codec table by code,
// and the sends and receives of records.
#include "platform/net/ca/fcmsg.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/kdat/kdat_bytes.h"
#include "platform/kernel/kernel.h"

namespace {

// The KDAT calls get a table without a row count, so the row with this flag ends it. A table whose
// final row lacks it would be read past its end.
constexpr uint16_t kLast = kKdatFlagLast;

// The code fills the high byte and n the low one: code 1009 with n 3 gives (9 << 8) | 3 = 2307.
// This holds for codes 1000 to 1255 and n up to 255; a larger n would spill into the code's byte.
constexpr uint16_t ItemId(int32_t code, uint16_t n) {
    return static_cast<uint16_t>(((code - 1000) << 8) | n);
}

// The arguments are not in KdatItem's order: flags comes before lengthOffset here, so a row with
// only a flag can leave the length offset out.
constexpr KdatItem Row(int32_t code, uint16_t n, uint16_t type, uint32_t size, uint32_t count,
                       uint32_t offset, uint16_t flags = 0, uint32_t lengthOffset = 0) {
    return KdatItem{ItemId(code, n), type, size, count, offset, lengthOffset, flags, nullptr};
}

// Image offsets and sizes (fcmsg.h).
constexpr uint32_t kCmdImageBytes = 8492;
// The count sits behind the texts, at 12 + 8,476. The fields before it thus keep the offsets they
// have in CMCmd, and the image is four bytes longer than the record.
constexpr uint32_t kCmdLengthOffset = 8488;
constexpr uint32_t kTextImageBytes = 4 + kConsoleTextBytes;
constexpr uint32_t kInputImageBytes = 260;
constexpr uint32_t kLoginImageBytes = 48;
constexpr uint32_t kLoginPassword = 8;
constexpr uint32_t kLoginNoCheck = 44;
// The prompt ends at 8 + 257 = 265; the three bytes after it belong to no row.
constexpr uint32_t kReplyImageBytes = 268;
constexpr uint32_t kChangeImageBytes = 76;
constexpr uint32_t kChangeOld = 4;
// The old form ends at 4 + 36 = 40, where the new one begins; that one ends at 76, the image's
// size.
constexpr uint32_t kChangeNew = 40;
constexpr uint32_t kStatusImageBytes = 4;
constexpr uint32_t kStateImageBytes = 72;
constexpr uint32_t kStateVolumeName = 40;

// The last row takes its byte count from the u32 at kCmdLengthOffset, so CommandToImage must set
// that word before a stream is built.
const KdatItem kCommandItems[] = {
    Row(kConsoleCommand, 1, kKdatU32, 4, 0, 0),
    Row(kConsoleCommand, 2, kKdatI32, 4, 0, kCMCmdIdOffset),
    Row(kConsoleCommand, 3, kKdatU16, 2, 0, kCMCmdParmCountOffset),
    Row(kConsoleCommand, 4, kKdatU16, 2, 0, kCMCmdSwitchCountOffset),
    Row(kConsoleCommand, 5, kKdatLenBytes, 1, kCMCmdTextBytes, kCMCmdTextOffset, kLast,
        kCmdLengthOffset),
};
const KdatItem kTextItems[] = {
    Row(kConsoleText, 1, kKdatU32, 4, 0, 0),
    Row(kConsoleText, 2, kKdatBytes, 1, kConsoleTextBytes, 4, kKdatFlagCounted | kLast),
};
// Same layout as kTextItems, but the ids hold the code: 1012 starts at 0x0C01 and 1004 at 0x0401.
// With one shared table, a stream of either code would pass for the other.
const KdatItem kBroadcastItems[] = {
    Row(kConsoleBroadcastText, 1, kKdatU32, 4, 0, 0),
    Row(kConsoleBroadcastText, 2, kKdatBytes, 1, kConsoleTextBytes, 4, kKdatFlagCounted | kLast),
};
const KdatItem kInputItems[] = {
    Row(kConsoleInputRequest, 1, kKdatU32, 4, 0, 0),
    Row(kConsoleInputRequest, 2, kKdatBytes, 1, kInputPromptBytes, 4, kLast),
};
const KdatItem kLoginItems[] = {
    Row(kConsoleLoginRequest, 1, kKdatU32, 4, 0, 0),
    Row(kConsoleLoginRequest, 2, kKdatU8, 1, 0, 4),
    Row(kConsoleLoginRequest, 3, kKdatBytes, 1, kConsolePasswordBytes, kLoginPassword),
    Row(kConsoleLoginRequest, 4, kKdatU8, 1, 0, kLoginNoCheck, kLast),
};
const KdatItem kReplyItems[] = {
    Row(kConsoleLoginReply, 1, kKdatI32, 4, 0, 0),
    Row(kConsoleLoginReply, 2, kKdatI32, 4, 0, 4),
    Row(kConsoleLoginReply, 3, kKdatBytes, 1, kConsolePromptBytes, 8, kLast),
};
const KdatItem kChangeItems[] = {
    Row(kConsolePasswordChange, 1, kKdatU32, 4, 0, 0),
    Row(kConsolePasswordChange, 2, kKdatBytes, 1, kConsolePasswordBytes, kChangeOld),
    Row(kConsolePasswordChange, 3, kKdatBytes, 1, kConsolePasswordBytes, kChangeNew, kLast),
};
const KdatItem kStatusItems[] = {
    Row(kConsolePasswordStatus, 1, kKdatI32, 4, 0, 0, kLast),
};
// The letter is signed in the record but travels as an unsigned byte; StateFromImage brings the
// sign back. Row 7 covers the three status arguments at 24, 28 and 32.
const KdatItem kStateItems[] = {
    Row(kConsoleSystemState, 1, kKdatI32, 4, 0, 0),
    Row(kConsoleSystemState, 2, kKdatU8, 1, 0, 4),
    Row(kConsoleSystemState, 3, kKdatI32, 4, 0, 8),
    Row(kConsoleSystemState, 4, kKdatI32, 4, 0, 12),
    Row(kConsoleSystemState, 5, kKdatI32, 4, 0, 16),
    Row(kConsoleSystemState, 6, kKdatI32, 4, 0, 20),
    Row(kConsoleSystemState, 7, kKdatU32Array, 4, 3, 24),
    Row(kConsoleSystemState, 8, kKdatI32, 4, 0, 36),
    Row(kConsoleSystemState, 9, kKdatBytes, 1, kVolumeNameBytes, kStateVolumeName, kLast),
};

// Host-order field access in an image.
void Put(uint8_t* image, uint32_t at, uint32_t width, uint32_t v) {
    kdat::StoreHost(image + at, width, v);
}
uint32_t Get(const uint8_t* image, uint32_t at, uint32_t width) {
    return kdat::LoadHost(image + at, width);
}
int32_t GetI32(const uint8_t* image, uint32_t at) {
    return static_cast<int32_t>(Get(image, at, 4));
}

// A text field: its bytes must hold a NUL; the bytes after the first NUL
// are carried as zeros.
bool PutText(uint8_t* image, uint32_t at, const char* text, size_t field) {
    // The search stops at the field's end, so a text that fills its field without a NUL is refused
    // and never read past.
    const void* nul = std::memchr(text, 0, field);
    if (nul == nullptr) return false;
    // The NUL itself is not copied: the image must be zero beforehand, as a fresh Image is.
    // Whatever the record holds behind its NUL stays out of the stream.
    std::memcpy(image + at, text, static_cast<size_t>(static_cast<const char*>(nul) - text));
    return true;
}
bool GetText(const uint8_t* image, uint32_t at, char* text, size_t field) {
    const void* nul = std::memchr(image + at, 0, field);
    if (nul == nullptr) return false;
    // The length without the NUL. For "form" in a 36-byte field, 4 bytes are copied and the other
    // 32 cleared, so the record does not depend on what the image held after the text.
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (image + at));
    std::memcpy(text, image + at, n);
    std::memset(text + n, 0, field - n);
    return true;
}

// --- one pair of image functions per record

bool CommandToImage(const void* record, uint8_t* image) {
    const CMCmd& cmd = *static_cast<const CMCmd*>(record);
    // The record is little-endian on every host while the image is in host order, so each number
    // is read with one rule and stored with the other. A plain copy would be right only on a
    // little-endian host.
    Put(image, 0, 4, GetLe32(cmd.bytes, 0));
    Put(image, kCMCmdIdOffset, 4, GetLe32(cmd.bytes, kCMCmdIdOffset));
    Put(image, kCMCmdParmCountOffset, 2, GetLe16(cmd.bytes, kCMCmdParmCountOffset));
    Put(image, kCMCmdSwitchCountOffset, 2, GetLe16(cmd.bytes, kCMCmdSwitchCountOffset));
    // Only the bytes up to the last text and its NUL travel; the rest of the
    // record is zero on both ends.
    size_t used = kCMCmdTextBytes;
    // Walks back over the zero tail to the last nonzero byte. Texts "..\|Tools" and "s" take 9 + 2
    // bytes with their NULs, so the loop stops at 10.
    while (used > 0 && cmd.bytes[kCMCmdTextOffset + used - 1] == 0)
        --used;
    // Takes the last text's NUL back in: 10 becomes 11, and a record without text sends one zero
    // byte. When the last byte of the field is nonzero there is no room for a NUL, and the count
    // stays at 8,476.
    if (used < kCMCmdTextBytes) ++used;
    std::memcpy(image + kCMCmdTextOffset, cmd.bytes + kCMCmdTextOffset, used);
    Put(image, kCmdLengthOffset, 4, static_cast<uint32_t>(used));
    return true;
}
bool CommandFromImage(const uint8_t* image, void* record) {
    CMCmd& cmd = *static_cast<CMCmd*>(record);
    PutLe32(cmd.bytes, 0, Get(image, 0, 4));
    PutLe32(cmd.bytes, kCMCmdIdOffset, Get(image, kCMCmdIdOffset, 4));
    PutLe16(cmd.bytes, kCMCmdParmCountOffset,
            static_cast<uint16_t>(Get(image, kCMCmdParmCountOffset, 2)));
    PutLe16(cmd.bytes, kCMCmdSwitchCountOffset,
            static_cast<uint16_t>(Get(image, kCMCmdSwitchCountOffset, 2)));
    // The parse has to come first: this count sizes the copy below and is not tested again here.
    const uint32_t used = Get(image, kCmdLengthOffset, 4);  // bounded by the parse
    // Bytes behind `used` are not written, so the record must come in zeroed, as Construct leaves
    // it. Empty texts at the end are restored by those zeros.
    std::memcpy(cmd.bytes + kCMCmdTextOffset, image + kCMCmdTextOffset, used);
    // Counts and NULs are not tested here. A record with an unfinished text is still accepted, and
    // the CMCmd accessors stop at that text.
    return true;
}

bool TextToImage(const void* record, uint8_t* image) {
    const FcText& t = *static_cast<const FcText*>(record);
    const void* nul = std::memchr(t.text, 0, kConsoleTextBytes);
    if (nul == nullptr) return false;
    // The count includes the NUL: "|System" gives 8 and an empty text gives 1, so 0 is never sent.
    const uint32_t n = static_cast<uint32_t>(static_cast<const char*>(nul) - t.text) + 1;
    Put(image, 0, 4, n);
    std::memcpy(image + 4, t.text, n);
    return true;
}
bool TextFromImage(const uint8_t* image, void* record) {
    FcText& t = *static_cast<FcText*>(record);
    const uint32_t n = Get(image, 0, 4);  // bounded by the parse
    // The NUL must be among the n counted bytes. The image behind them is zero, so without this
    // test "abc" with a count of 3 would look finished.
    if (n == 0 || std::memchr(image + 4, 0, n) == nullptr) return false;
    return GetText(image, 4, t.text, kConsoleTextBytes);
}

bool InputToImage(const void* record, uint8_t* image) {
    const InputRequest& r = *static_cast<const InputRequest*>(record);
    // Numbers go in before the text is tested, so a false result leaves a half-filled image;
    // FcDataItemToKdat then drops it. The other records with texts work the same way.
    Put(image, 0, 4, r.mode);
    return PutText(image, 4, r.prompt, kInputPromptBytes);
}
bool InputFromImage(const uint8_t* image, void* record) {
    InputRequest& r = *static_cast<InputRequest*>(record);
    r.mode = Get(image, 0, 4);
    return GetText(image, 4, r.prompt, kInputPromptBytes);
}

bool LoginToImage(const void* record, uint8_t* image) {
    const LoginRequest& r = *static_cast<const LoginRequest*>(record);
    Put(image, 0, 4, r.level);
    Put(image, 4, 1, r.takeOver);
    Put(image, kLoginNoCheck, 1, r.noPasswordCheck);
    // Only the password can fail, so its result is the result for the whole record.
    return PutText(image, kLoginPassword, r.password, kConsolePasswordBytes);
}
bool LoginFromImage(const uint8_t* image, void* record) {
    LoginRequest& r = *static_cast<LoginRequest*>(record);
    r.level = Get(image, 0, 4);
    r.takeOver = static_cast<uint8_t>(Get(image, 4, 1));
    r.noPasswordCheck = static_cast<uint8_t>(Get(image, kLoginNoCheck, 1));
    return GetText(image, kLoginPassword, r.password, kConsolePasswordBytes);
}

bool ReplyToImage(const void* record, uint8_t* image) {
    const LoginReply& r = *static_cast<const LoginReply*>(record);
    Put(image, 0, 4, static_cast<uint32_t>(r.index));
    // A negative status passes through as its 32-bit pattern: -4 is stored as 0xFFFFFFFC, and
    // GetI32 turns it back into -4.
    Put(image, 4, 4, static_cast<uint32_t>(r.status));
    return PutText(image, 8, r.prompt, kConsolePromptBytes);
}
bool ReplyFromImage(const uint8_t* image, void* record) {
    LoginReply& r = *static_cast<LoginReply*>(record);
    r.index = GetI32(image, 0);
    r.status = GetI32(image, 4);
    return GetText(image, 8, r.prompt, kConsolePromptBytes);
}

bool ChangeToImage(const void* record, uint8_t* image) {
    const PasswordChangeRequest& r = *static_cast<const PasswordChangeRequest*>(record);
    Put(image, 0, 4, r.level);
    return PutText(image, kChangeOld, r.oldPassword, kConsolePasswordBytes) &&
           PutText(image, kChangeNew, r.newPassword, kConsolePasswordBytes);
}
bool ChangeFromImage(const uint8_t* image, void* record) {
    PasswordChangeRequest& r = *static_cast<PasswordChangeRequest*>(record);
    r.level = Get(image, 0, 4);
    // When the new form is bad, the old one is already in the record. The caller must therefore
    // clear the record on false, as FcKdatToDataItem does.
    return GetText(image, kChangeOld, r.oldPassword, kConsolePasswordBytes) &&
           GetText(image, kChangeNew, r.newPassword, kConsolePasswordBytes);
}

bool StatusToImage(const void* record, uint8_t* image) {
    Put(image, 0, 4, static_cast<uint32_t>(static_cast<const FcStatus*>(record)->status));
    return true;
}
bool StatusFromImage(const uint8_t* image, void* record) {
    static_cast<FcStatus*>(record)->status = GetI32(image, 0);
    return true;
}

bool StateToImage(const void* record, uint8_t* image) {
    const SystemStateAnswer& a = *static_cast<const SystemStateAnswer*>(record);
    Put(image, 0, 4, static_cast<uint32_t>(a.state));
    // The cast keeps a negative letter within its one byte: -1 is stored as 255 and not as a
    // sign-extended 32-bit value.
    Put(image, 4, 1, static_cast<uint8_t>(a.letter));
    Put(image, 8, 4, static_cast<uint32_t>(a.result));
    Put(image, 12, 4, static_cast<uint32_t>(a.digit));
    Put(image, 16, 4, static_cast<uint32_t>(a.moduleKind));
    Put(image, 20, 4, static_cast<uint32_t>(a.statusCode));
    for (uint32_t i = 0; i < 3; ++i)
        Put(image, 24 + 4 * i, 4, static_cast<uint32_t>(a.statusArgs[i]));
    Put(image, 36, 4, static_cast<uint32_t>(a.volumeNumber));
    return PutText(image, kStateVolumeName, a.volumeName, kVolumeNameBytes);
}
bool StateFromImage(const uint8_t* image, void* record) {
    SystemStateAnswer& a = *static_cast<SystemStateAnswer*>(record);
    a.state = GetI32(image, 0);
    // Going through int8_t restores the sign, so 255 becomes -1 again.
    a.letter = static_cast<int8_t>(Get(image, 4, 1));
    a.result = GetI32(image, 8);
    a.digit = GetI32(image, 12);
    a.moduleKind = GetI32(image, 16);
    a.statusCode = GetI32(image, 20);
    for (uint32_t i = 0; i < 3; ++i)
        a.statusArgs[i] = GetI32(image, 24 + 4 * i);
    a.volumeNumber = GetI32(image, 36);
    return GetText(image, kStateVolumeName, a.volumeName, kVolumeNameBytes);
}

// The codec of each code with a record.
struct FcCodec {
    int32_t code;
    const KdatItem* items;
    // Sizes the image buffer, so it must reach past the last byte that a row of `items` or either
    // image function touches.
    uint32_t imageBytes;
    size_t recordBytes;
    // Gives the raw memory from Alloc its default values; it must run before fromImage, which may
    // leave bytes unwritten.
    void (*construct)(void* where);
    // Both functions return false when a text has no NUL inside its field. The void pointers must
    // point to the record type of this row.
    bool (*toImage)(const void* record, uint8_t* image);
    bool (*fromImage)(const uint8_t* image, void* record);
};

template <typename T>
void Construct(void* where) {
    // Freeing a record runs no destructor, so a member that owns memory, such as a std::string,
    // would leak.
    static_assert(std::is_trivially_destructible_v<T>, "records are freed with TvFree");
    new (where) T();
}

// All entries of a row must belong to one record type: the functions take void pointers, so the
// compiler can't catch a mixed row. A new code with data needs its item table, its image functions
// and a row here; FcText serves two codes with the same functions and different tables.
const FcCodec kCodecs[] = {
    {kConsoleCommand, kCommandItems, kCmdImageBytes, sizeof(CMCmd), Construct<CMCmd>,
     CommandToImage, CommandFromImage},
    {kConsoleText, kTextItems, kTextImageBytes, sizeof(FcText), Construct<FcText>, TextToImage,
     TextFromImage},
    {kConsoleInputRequest, kInputItems, kInputImageBytes, sizeof(InputRequest),
     Construct<InputRequest>, InputToImage, InputFromImage},
    {kConsoleLoginRequest, kLoginItems, kLoginImageBytes, sizeof(LoginRequest),
     Construct<LoginRequest>, LoginToImage, LoginFromImage},
    {kConsoleLoginReply, kReplyItems, kReplyImageBytes, sizeof(LoginReply), Construct<LoginReply>,
     ReplyToImage, ReplyFromImage},
    {kConsoleBroadcastText, kBroadcastItems, kTextImageBytes, sizeof(FcText), Construct<FcText>,
     TextToImage, TextFromImage},
    {kConsolePasswordChange, kChangeItems, kChangeImageBytes, sizeof(PasswordChangeRequest),
     Construct<PasswordChangeRequest>, ChangeToImage, ChangeFromImage},
    {kConsolePasswordStatus, kStatusItems, kStatusImageBytes, sizeof(FcStatus), Construct<FcStatus>,
     StatusToImage, StatusFromImage},
    {kConsoleSystemState, kStateItems, kStateImageBytes, sizeof(SystemStateAnswer),
     Construct<SystemStateAnswer>, StateToImage, StateFromImage},
};

// Null is the normal answer for codes that carry no data, such as 1003. Both codec calls turn it
// into kCaFailed.
const FcCodec* CodecOf(int32_t code) {
    for (const FcCodec& c : kCodecs)
        if (c.code == code) return &c;
    return nullptr;
}

// An image buffer that is cleared when it goes: images may hold password
// forms.
class Image {
  public:
    // The zero fill is needed, not just tidy: PutText leaves out the NUL, and the gaps between
    // fields are never written.
    explicit Image(uint32_t bytes) : bytes_(bytes, 0) {}
    ~Image() { std::memset(bytes_.data(), 0, bytes_.size()); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    uint8_t* data() { return bytes_.data(); }
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace

// The record becomes an image, and the image becomes a stream by way of the item table. *stream is
// replaced only at the very end, so a failure leaves the caller's bytes as they were.
int32_t FcDataItemToKdat(int32_t code, const void* item, std::vector<uint8_t>* stream) {
    const FcCodec* codec = CodecOf(code);
    if (codec == nullptr || item == nullptr || stream == nullptr) return kCaFailed;
    Image image(codec->imageBytes);
    if (!codec->toImage(item, image.data())) return kCaFailed;
    const int32_t overhead = KDATOverheadSize(codec->items);
    const int32_t schema = KDATSchBufSizeFromItemTable(codec->items);
    // Both sizes can be negative statuses. They are tested before the sum, where a cast to size_t
    // would turn them into huge lengths.
    if (overhead < 0 || schema < 0) return overhead < 0 ? overhead : schema;
    // An upper bound that counts the whole image. A short command or text needs far less, and the
    // resize below cuts the buffer to the length really built.
    std::vector<uint8_t> out(static_cast<size_t>(overhead) + static_cast<size_t>(schema) +
                             codec->imageBytes);
    uint32_t length = 0;
    const int32_t rc = KDATConstructStream(out.data(), static_cast<uint32_t>(out.size()),
                                           codec->items, image.data(), &length);
    if (rc != kKdatOk) return rc;
    out.resize(length);
    *stream = std::move(out);
    return kCaOk;
}

int32_t FcKdatToDataItem(int32_t code, const uint8_t* data, uint32_t length, void** item) {
    // *item is set to null before anything else can fail, so a caller that passes an old pointer
    // never gets it back with an error.
    if (item == nullptr) return kCaFailed;
    *item = nullptr;
    const FcCodec* codec = CodecOf(code);
    if (codec == nullptr) return kCaFailed;
    if (data == nullptr || length == 0) return kKdatNotStream;
    Image image(codec->imageBytes);
    // The parse gets the size of the image as well as the input length, so item lengths in the
    // data are held to both.
    const int32_t rc =
        KDATParseStream(data, length, codec->items, image.data(), image.size(), nullptr);
    if (rc < 0) return rc;
    // Missing items would stay zero in the image, and the image functions could not tell them from
    // values that were sent as zero.
    if (rc == kKdatPartial) return kKdatDamaged;  // some items of the record are missing
    // Memory is taken only after the parse has succeeded, so bytes that are no stream cost no
    // allocation.
    void* record = Alloc(codec->recordBytes);
    if (record == nullptr) return kCaNoMemory;
    codec->construct(record);
    if (!codec->fromImage(image.data(), record)) {
        // The record may already hold a password form, for example a good old one next to a bad
        // new one, so it is cleared before it is freed.
        std::memset(record, 0, codec->recordBytes);
        TvFree(record);
        return kKdatDamaged;
    }
    *item = record;
    return kCaOk;
}

// Sends at most one message. A record that can't be encoded returns its status before the session
// is touched.
int32_t FcCaRqstSend(CASession* session, int32_t connID, int32_t code, const void* item,
                     uint32_t control) {
    std::vector<uint8_t> stream;
    // With a null item the stream stays empty and the message goes out with length 0. The code is
    // then not looked up, so a code that needs a record is not refused here.
    if (item != nullptr) {
        if (int32_t rc = FcDataItemToKdat(code, item, &stream); rc != kCaOk) return rc;
    }
    const int32_t rc = CASendMsgOn(session, kCaSendMsg, connID, control, 0, code, stream.data(),
                                   static_cast<uint32_t>(stream.size()));
    // The stream can carry a password form. It is cleared whether or not the send succeeded, and
    // the status is kept aside for the return.
    std::fill(stream.begin(), stream.end(), uint8_t{0});
    return rc;
}

int32_t FcCaBroadcastSend(CASession* session, int32_t connID, const char* text) {
    if (text == nullptr) return kCaFailed;
    FcText t;
    // FcText starts zeroed and at most 1,023 bytes are copied, so the last byte stays a NUL. A
    // text of 2,000 bytes goes out as 1,023 and its NUL, a count of 1,024.
    std::strncpy(t.text, text, kConsoleTextBytes - 1);
    return FcCaRqstSend(session, connID, kConsoleText, &t);
}

// *reply is written only on success; after an error it still holds what the caller had in it.
int32_t FcCaRplyRecv(CASession* session, int32_t connID, CAMsg** reply) {
    if (reply == nullptr) return kCaFailed;
    for (;;) {
        CAMsg* m = nullptr;
        int32_t code = 0;
        uint32_t length = 0;
        const int32_t rc = CARecvMsg(session, &code, &m, &length, 2, 0);
        if (rc != kCaOk) return rc;
        // A notice ends the wait whatever its connID is; otherwise a caller could go on waiting
        // for an answer that the notice says won't come.
        if (CAIsNotice(*m) || m->connID == connID) {
            *reply = m;
            return kCaOk;
        }
        // The message was not handed on, so it is released here; the next turn starts with a new
        // pointer.
        CARecvMsgDone(m);
    }
}
