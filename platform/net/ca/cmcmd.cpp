// The parsed console command record: its accessors and its builder.
#include "platform/net/ca/cmcmd.h"

#include <cstring>

#include "platform/kernel/byteorder.h"

namespace {

// The end of the text at `offset` (just past its NUL), or 0 when its NUL
// is not inside the record.
size_t TextEnd(const CMCmd& cmd, size_t offset) {
    if (offset >= kCMCmdBytes) return 0;
    const void* nul = std::memchr(cmd.bytes + offset, 0, kCMCmdBytes - offset);
    if (nul == nullptr) return 0;
    return static_cast<size_t>(static_cast<const uint8_t*>(nul) - cmd.bytes) + 1;
}

// Gives the text at the cursor and moves past it; null when the cursor has
// no text left or the text is not whole (the walk then ends).
const char* Take(CMCursor* cursor) {
    if (cursor == nullptr || cursor->cmd == nullptr || cursor->left == 0) return nullptr;
    const size_t end = TextEnd(*cursor->cmd, cursor->offset);
    if (end == 0) {
        cursor->left = 0;
        return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(cursor->cmd->bytes + cursor->offset);
    cursor->offset = end;
    --cursor->left;
    return text;
}

uint16_t ParmCount(const CMCmd& cmd) {
    return GetLe16(cmd.bytes, kCMCmdParmCountOffset);
}

}  // namespace

int32_t CMCmdId(const CMCmd& cmd) {
    return static_cast<int32_t>(GetLe32(cmd.bytes, kCMCmdIdOffset));
}

const char* CMCmdFirstParmGet(const CMCmd* cmd, CMCursor* cursor) {
    if (cursor == nullptr) return nullptr;
    *cursor = CMCursor{};
    if (cmd == nullptr) return nullptr;
    *cursor = CMCursor{cmd, kCMCmdTextOffset, ParmCount(*cmd)};
    return Take(cursor);
}

const char* CMCmdNextParmGet(CMCursor* cursor) {
    return Take(cursor);
}

const char* CMCmdFirstSwitchGet(const CMCmd* cmd, CMCursor* cursor) {
    if (cursor == nullptr) return nullptr;
    *cursor = CMCursor{};
    if (cmd == nullptr) return nullptr;
    // The switches follow the parameters: skip every parameter text.
    size_t offset = kCMCmdTextOffset;
    for (uint16_t i = 0, n = ParmCount(*cmd); i < n; ++i) {
        offset = TextEnd(*cmd, offset);
        if (offset == 0) return nullptr;
    }
    *cursor = CMCursor{cmd, offset, GetLe16(cmd->bytes, kCMCmdSwitchCountOffset)};
    return Take(cursor);
}

const char* CMCmdNextSwitchGet(CMCursor* cursor) {
    return Take(cursor);
}

const char* CMParmValueGet(const char* parm) {
    return parm;
}

bool CMCmdBuild(int32_t id, const std::vector<std::string>& parms,
                const std::vector<std::string>& switches, CMCmd* out) {
    if (out == nullptr || parms.size() > UINT16_MAX || switches.size() > UINT16_MAX) return false;
    size_t need = 0;
    for (const auto* list : {&parms, &switches}) {
        for (const std::string& text : *list) {
            if (text.find('\0') != std::string::npos) return false;
            need += text.size() + 1;
        }
    }
    if (need > kCMCmdTextBytes) return false;
    CMCmd cmd;
    PutLe32(cmd.bytes, kCMCmdIdOffset, static_cast<uint32_t>(id));
    PutLe16(cmd.bytes, kCMCmdParmCountOffset, static_cast<uint16_t>(parms.size()));
    PutLe16(cmd.bytes, kCMCmdSwitchCountOffset, static_cast<uint16_t>(switches.size()));
    size_t at = kCMCmdTextOffset;
    for (const auto* list : {&parms, &switches}) {
        for (const std::string& text : *list) {
            std::memcpy(cmd.bytes + at, text.data(), text.size());
            at += text.size() + 1;  // the NUL is already there
        }
    }
    *out = cmd;
    return true;
}
