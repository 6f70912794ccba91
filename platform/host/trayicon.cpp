/*
 * Turns notification icon changes and menus into terminal text and, when a desktop face is active,
 * into records for that face. An icon change goes to both; HostTrackPopupMenu writes text only,
 * and HostSetTrayMenu feeds the face only. No state is kept between calls, and the records point
 * into the caller's strings instead of copying them.
 */
#include "platform/host/trayicon.h"

#include <cctype>

#include "platform/host/desktopface.h"
#include "platform/host/terminal.h"

namespace {

const char* MessageName(uint32_t message) {
    switch (message) {
        case kNimAdd:
            return "NIM_ADD";
        case kNimModify:
            return "NIM_MODIFY";
        case kNimDelete:
            return "NIM_DELETE";
        default:
            return "NIM_?";
    }
}

// Drops an '&' that stands before another character but keeps the first of a pair, so "&Open"
// gives "Open" and "R&&D" gives "R&D". An '&' at the very end stays.
std::string Plain(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != '&') continue;
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

bool HostShellNotifyIcon(uint32_t message, const NotifyIconData& data) {
    std::string line = std::string("tray: ") + MessageName(message);
    if ((data.flags & kNifIcon) != 0 && data.icon != 0) line += " icon " + std::to_string(data.icon);
    if ((data.flags & kNifTip) != 0) line += " tip \"" + data.tip + "\"";
    if ((data.flags & kNifInfo) != 0 && !data.info.empty()) {
        line += " balloon \"" + data.infoTitle + "\": \"" + data.info + "\"";
    }
    HostTerminalWriteLine(line);
    if (const DesktopFace* face = HostActiveDesktopFace()) {
        const bool balloon = (data.flags & kNifInfo) != 0 && !data.info.empty();
        DesktopIcon icon{};
        icon.message = message;
        icon.window = data.window;
        icon.callbackMessage = data.callbackMessage;
        // A field whose flag is not set reaches the face as 0 or null, so a null tip (not given)
        // differs from an empty one.
        icon.icon = (data.flags & kNifIcon) != 0 ? data.icon : 0;
        icon.tip = (data.flags & kNifTip) != 0 ? data.tip.c_str() : nullptr;
        icon.title = data.infoTitle.c_str();
        icon.balloon = balloon ? data.info.c_str() : nullptr;
        face->icon(&icon);
    }
    return true;
}

char HostMenuMnemonic(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '&' && text[i + 1] != '&') {
            // tolower is undefined for negative values, hence the cast of a possibly signed char
            // first.
            return static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])));
        }
    }
    return 0;
}

int32_t HostTrackPopupMenu(HostWindow*, const std::vector<HostMenuItem>& items) {
    // The menu in one piece.
    std::string menu;
    for (const HostMenuItem& item : items) {
        if (item.separator) {
            menu += "menu: ----\n";
            continue;
        }
        const char key = HostMenuMnemonic(item.text);
        // A greyed "&Open" becomes "menu: [o] Open (greyed)"; without a mnemonic a space fills the
        // brackets, since the 0 would put a NUL byte into the text.
        menu += std::string("menu: [") + (key != 0 ? key : ' ') + "] " + Plain(item.text) +
                (item.grayed ? " (greyed)" : "") + (item.checked ? " (checked)" : "") + "\n";
    }
    HostTerminalWrite(menu);
    return 0;
}

void HostSetTrayMenu(HostWindow* window, const std::vector<HostMenuItem>& items) {
    const DesktopFace* face = HostActiveDesktopFace();
    if (face == nullptr) return;
    std::vector<DesktopMenuEntry> entries;
    entries.reserve(items.size());
    for (const HostMenuItem& item : items) {
        // The text keeps its '&' here, and a checked item counts as checkable even if it is not
        // marked so.
        entries.push_back({item.id, item.text.c_str(), static_cast<uint8_t>(item.separator),
                           static_cast<uint8_t>(item.grayed),
                           static_cast<uint8_t>(item.checkable || item.checked),
                           static_cast<uint8_t>(item.checked),
                           static_cast<uint8_t>(item.doubleClick)});
    }
    face->menu(window, entries.data(), entries.size());
}
