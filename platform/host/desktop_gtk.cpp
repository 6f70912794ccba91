// libzorlo_desktop.so: the desktop face of the host's seams with GTK 3 (see
// desktop.h and desktopface.h). One thread of its own runs GTK; every call
// of the face copies its data and posts the work to that thread through a
// queue of this module (so that the hand-over is a std::mutex the sanitizers
// see). The notification icon is an AppIndicator (a StatusNotifierItem whose
// menu is exported over D-Bus; where no StatusNotifierItem host runs, the
// library shows an icon in the system tray by itself); balloons are desktop
// notifications (org.freedesktop.Notifications); boxes are GTK message
// dialogs. On X11 the loss of the display connection is caught by an I/O
// error handler (GDK's own ends the process at once).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/desktopface.h"
#include "platform/host/dialog.h"
#include "platform/host/trayicon.h"

namespace {

constexpr char kIndicatorId[] = "zorlo-solo-edition";
constexpr char kCountdownFormat[] = "This window will close in %d second%s...";
constexpr int kCountdownSeconds = 30;
constexpr int kLooksForBox = 50;
constexpr guint kLookIntervalMs = 100;
constexpr guint kCountdownIntervalMs = 1000;

const DesktopHooks* gHooks = nullptr;
// The records the GTK thread uses are never destroyed: it may still run
// while the program ends.
std::string& gIconDir = *new std::string;
bool gX11 = false;

// ---------------------------------------------------------------------------
// The hand-over to the GTK thread

std::mutex& gQueueMutex = *new std::mutex;
std::deque<std::function<void()>>& gQueue = *new std::deque<std::function<void()>>;

gboolean DrainQueue(gpointer) {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> hold(gQueueMutex);
            if (gQueue.empty()) return G_SOURCE_REMOVE;
            work = std::move(gQueue.front());
            gQueue.pop_front();
        }
        work();
    }
}

void Post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> hold(gQueueMutex);
        gQueue.push_back(std::move(work));
    }
    g_idle_add(DrainQueue, nullptr);
}

void Trace(const std::string& line) {
    if (gHooks != nullptr) gHooks->trace(line.c_str());
}

// ---------------------------------------------------------------------------
// Boxes waiting for an answer; answered with their safe answer when the
// display goes.

struct Waiting {
    uint64_t serial;
    uint32_t flags;
    DesktopAnswered answered;  // a box's, or
    DesktopFormDone formDone;  // a form's
    void* context;
};

std::mutex& gWaitMutex = *new std::mutex;
std::vector<Waiting>& gWaiting = *new std::vector<Waiting>;
bool gDisplayLost = false;  // under gWaitMutex
uint64_t gNextSerial = 1;

int32_t SafeAnswer(uint32_t flags) {
    switch (flags & 0xF) {
        case kMbOkCancel:
        case kMbYesNoCancel:
        case kMbRetryCancel:
            return kIdCancel;
        case kMbYesNo:
            return kIdNo;
        default:
            return kIdOk;
    }
}

// Gives box `serial` its answer unless it has one already.
void Answer(uint64_t serial, int32_t answer) {
    Waiting found{};
    {
        std::lock_guard<std::mutex> hold(gWaitMutex);
        for (auto it = gWaiting.begin(); it != gWaiting.end(); ++it) {
            if (it->serial != serial) continue;
            found = *it;
            gWaiting.erase(it);
            break;
        }
    }
    if (found.answered != nullptr) found.answered(found.context, answer);
}

void LoseDisplay() {
    std::vector<Waiting> waiting;
    {
        std::lock_guard<std::mutex> hold(gWaitMutex);
        if (gDisplayLost) return;
        gDisplayLost = true;
        waiting.swap(gWaiting);
    }
    for (const Waiting& w : waiting) {
        if (w.answered != nullptr) w.answered(w.context, SafeAnswer(w.flags));
        if (w.formDone != nullptr) w.formDone(w.context, 0, nullptr, 0);
    }
    gHooks->displayLost();
}

int OnXIOError(Display*) {
    LoseDisplay();
    return 0;  // not reached: the program ends in its handler
}

void OnDisplayClosed(GdkDisplay*, gboolean, gpointer) {
    LoseDisplay();
}

// ---------------------------------------------------------------------------
// Message boxes

std::string IconFile(int32_t icon) {
    return gIconDir + (icon == kHostIconStarting ? "/zorlo-starting.png" : "/zorlo-running.png");
}

GtkMessageType BoxType(uint32_t flags) {
    switch (flags & 0xF0) {
        case kMbIconError:
            return GTK_MESSAGE_ERROR;
        case kMbIconQuestion:
            return GTK_MESSAGE_QUESTION;
        case kMbIconWarning:
            return GTK_MESSAGE_WARNING;
        case kMbIconInfo:
            return GTK_MESSAGE_INFO;
        default:
            return GTK_MESSAGE_OTHER;
    }
}

void AddButtons(GtkDialog* dialog, uint32_t flags) {
    switch (flags & 0xF) {
        case kMbOkCancel:
            gtk_dialog_add_buttons(dialog, "_OK", kIdOk, "_Cancel", kIdCancel, nullptr);
            break;
        case kMbYesNoCancel:
            gtk_dialog_add_buttons(dialog, "_Yes", kIdYes, "_No", kIdNo, "_Cancel", kIdCancel,
                                   nullptr);
            break;
        case kMbYesNo:
            gtk_dialog_add_buttons(dialog, "_Yes", kIdYes, "_No", kIdNo, nullptr);
            break;
        case kMbRetryCancel:
            gtk_dialog_add_buttons(dialog, "_Retry", kIdRetry, "_Cancel", kIdCancel, nullptr);
            break;
        default:
            gtk_dialog_add_buttons(dialog, "_OK", kIdOk, nullptr);
            break;
    }
}

GtkWidget* MakeBox(const std::string& title, const std::string& text, uint32_t flags) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                            BoxType(flags), GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    AddButtons(GTK_DIALOG(box), flags);
    if ((flags & 0xF0) == kMbUserIcon) {
        GtkWidget* image = gtk_image_new_from_file(IconFile(kHostIconRunning).c_str());
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
        gtk_box_pack_start(GTK_BOX(gtk_widget_get_parent(area)), image, FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(gtk_widget_get_parent(area)), image, 0);
        gtk_widget_show(image);
        gtk_window_set_icon_from_file(GTK_WINDOW(box), IconFile(kHostIconRunning).c_str(), nullptr);
    }
    if ((flags & (kMbTaskModal | kMbSystemModal | kMbServiceNotification)) != 0) {
        gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    }
    gtk_widget_show_all(box);
    if ((flags & kMbSetForeground) != 0) gtk_window_present(GTK_WINDOW(box));
    return box;
}

struct BoxData {
    uint64_t serial;  // 0: nobody waits
    uint32_t flags;
};

// The box is gone before its answer is given, and the answer is given from
// the loop's top (not inside GTK's signal emission): a waiter that then ends
// the program leaves the GTK thread nothing of the box to finish.
void OnBoxResponse(GtkDialog* dialog, gint response, gpointer data) {
    const auto* box = static_cast<const BoxData*>(data);
    const int32_t answer = response > 0 ? response : SafeAnswer(box->flags);
    const uint64_t serial = box->serial;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (serial != 0) Post([serial, answer] { Answer(serial, answer); });
}

void ShowBox(const std::string& title, const std::string& text, uint32_t flags, uint64_t serial) {
    GtkWidget* box = MakeBox(title, text, flags);
    auto* data = new BoxData{serial, flags};
    g_signal_connect_data(box, "response", G_CALLBACK(OnBoxResponse), data,
                          [](gpointer d, GClosure*) { delete static_cast<BoxData*>(d); },
                          GConnectFlags(0));
}

void FaceBox(const char* title, const char* text, uint32_t flags, DesktopAnswered answered,
             void* context) {
    uint64_t serial = 0;
    if (answered != nullptr) {
        std::unique_lock<std::mutex> hold(gWaitMutex);
        if (gDisplayLost) {
            hold.unlock();
            answered(context, SafeAnswer(flags));
            return;
        }
        serial = gNextSerial++;
        gWaiting.push_back({serial, flags, answered, nullptr, context});
    }
    Post([t = std::string(title), x = std::string(text), flags, serial] {
        ShowBox(t, x, flags, serial);
    });
}

// The box that closes itself: looked for until it is on screen, then its
// title counts down once a second; a box the user closed ends the count at
// its next title change.
struct Countdown {
    GtkWidget* box = nullptr;  // null once the box is gone
    int looks = 0;
    int seconds = kCountdownSeconds;
};

void SetCountdownTitle(Countdown* c) {
    char title[64];
    std::snprintf(title, sizeof title, kCountdownFormat, c->seconds, c->seconds == 1 ? "" : "s");
    gtk_window_set_title(GTK_WINDOW(c->box), title);
}

gboolean CountdownTick(gpointer data) {
    auto* c = static_cast<Countdown*>(data);
    if (c->box == nullptr) {
        delete c;
        return G_SOURCE_REMOVE;
    }
    if (--c->seconds == 0) {
        gtk_dialog_response(GTK_DIALOG(c->box), GTK_RESPONSE_DELETE_EVENT);
        return G_SOURCE_CONTINUE;  // freed once the box reported its end
    }
    SetCountdownTitle(c);
    return G_SOURCE_CONTINUE;
}

gboolean CountdownLook(gpointer data) {
    auto* c = static_cast<Countdown*>(data);
    if (c->box == nullptr) {
        delete c;
        return G_SOURCE_REMOVE;
    }
    if (!gtk_widget_get_mapped(c->box)) {
        if (++c->looks < kLooksForBox) return G_SOURCE_CONTINUE;
        // Not on screen in time: no countdown; the box stays until the user
        // closes it, and its end no longer reaches this record.
        g_signal_handlers_disconnect_by_data(c->box, c);
        delete c;
        return G_SOURCE_REMOVE;
    }
    SetCountdownTitle(c);
    g_timeout_add(kCountdownIntervalMs, CountdownTick, c);
    return G_SOURCE_REMOVE;
}

void FaceTimedBox(const char* title, const char* text, uint32_t flags) {
    Post([t = std::string(title), x = std::string(text), flags] {
        GtkWidget* box = MakeBox(t, x, flags);
        auto* c = new Countdown;
        c->box = box;
        g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer) {
                             gtk_widget_destroy(GTK_WIDGET(d));
                         }),
                         nullptr);
        g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             static_cast<Countdown*>(data)->box = nullptr;
                         }),
                         c);
        g_timeout_add(kLookIntervalMs, CountdownLook, c);
    });
}

// ---------------------------------------------------------------------------
// The notification icon, its menu and balloons

struct Tray {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;       // the one menu the indicator exports
    GtkWidget* secondary = nullptr;  // the item the secondary activation activates (in menu)
    void* window = nullptr;
    uint32_t callbackMessage = 0;
    int32_t icon = 0;
    std::string tip;
    bool connected = false;
    bool lost = false;  // the host went after the item was registered
};
Tray& gTray = *new Tray;

const char* IconName(int32_t icon) {
    return icon == kHostIconStarting ? "zorlo-starting" : "zorlo-running";
}

// The indicator's secondary activation reaches its target item as a mnemonic
// activation: that is the icon's double-click, not the item's command.
gboolean OnSecondary(GtkWidget*, gboolean, gpointer) {
    if (gTray.window != nullptr) gHooks->activate(gTray.window, gTray.callbackMessage);
    return TRUE;
}

// While its target (Start) is greyed the indicator passes a host's secondary
// activation on to nobody, yet the icon's double-click means something then
// too (the starting notice). So the D-Bus call of a StatusNotifierItem host
// is watched here as well, and passed on only while the target is greyed.
void SecondaryWhileGreyed() {
    if (gTray.secondary != nullptr && !gtk_widget_get_sensitive(gTray.secondary)) {
        OnSecondary(nullptr, FALSE, nullptr);
    }
}

// On the bus connection's worker thread: every message comes by here.
GDBusMessage* OnBusMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_strcmp0(g_dbus_message_get_interface(message), "org.kde.StatusNotifierItem") == 0) {
        const char* member = g_dbus_message_get_member(message);
        if (g_strcmp0(member, "SecondaryActivate") == 0 ||
            g_strcmp0(member, "XAyatanaSecondaryActivate") == 0) {
            Post(SecondaryWhileGreyed);
        }
    }
    return message;
}

// A middle click on the XEmbed fall-back (a GtkStatusIcon in a system tray)
// is the icon's double-click, greyed target or not. The indicator's own
// handler of that click takes the status icon for a widget: it reads an
// allocation the icon does not have (a GTK critical) and activates the target
// only when the click falls inside that garbage. Its handler goes, once per
// icon, before it runs (emission hooks run before the instance's handlers).
gboolean OnStatusIconRelease(GSignalInvocationHint* hint, guint count, const GValue* params,
                             gpointer) {
    GObject* icon = count >= 1 ? G_OBJECT(g_value_get_object(&params[0])) : nullptr;
    if (icon != nullptr && gTray.indicator != nullptr) {
        g_signal_handlers_disconnect_matched(
            icon, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
            hint->signal_id, 0, nullptr, nullptr, gTray.indicator);
    }
    const auto* event =
        count >= 2 ? static_cast<const GdkEventButton*>(g_value_get_boxed(&params[1])) : nullptr;
    if (event != nullptr && event->type == GDK_BUTTON_RELEASE && event->button == 2) {
        OnSecondary(nullptr, FALSE, nullptr);
    }
    return TRUE;  // stays hooked
}

// A left double-click on the XEmbed fall-back is the icon's double-click too.
// The fall-back opens its menu on the first press, and the menu's grab would
// take the second one, so a first press holds the menu back for the
// double-click time: a second press within it is the double-click, none
// opens the menu.
constexpr char kHeldMenuKey[] = "zorlo-held-menu";

gboolean OpenHeldMenu(gpointer data) {
    auto* icon = static_cast<GtkStatusIcon*>(data);
    g_object_set_data(G_OBJECT(icon), kHeldMenuKey, nullptr);
    g_signal_emit_by_name(icon, "activate");
    return G_SOURCE_REMOVE;
}

gboolean OnStatusIconPress(GtkStatusIcon* icon, GdkEventButton* event, gpointer) {
    if (event->button != 1) return FALSE;
    if (event->type != GDK_BUTTON_PRESS) return TRUE;  // GDK's 2- and 3-press follow the presses
    if (const guint held = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(icon), kHeldMenuKey))) {
        g_object_set_data(G_OBJECT(icon), kHeldMenuKey, nullptr);
        g_source_remove(held);
        OnSecondary(nullptr, FALSE, nullptr);
        return TRUE;
    }
    gint ms = 400;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &ms, nullptr);
    // The source holds the icon until it has run or is removed.
    const guint held = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms), OpenHeldMenu,
                                          g_object_ref(icon), g_object_unref);
    g_object_set_data(G_OBJECT(icon), kHeldMenuKey, GUINT_TO_POINTER(held));
    return TRUE;
}

// A status icon is sized once it sits in a tray, before it can be clicked.
gboolean OnStatusIconSized(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
    GObject* icon = count >= 1 ? G_OBJECT(g_value_get_object(&params[0])) : nullptr;
    if (icon != nullptr && g_object_get_data(icon, "zorlo-presses") == nullptr) {
        g_signal_connect(icon, "button-press-event", G_CALLBACK(OnStatusIconPress), nullptr);
        g_object_set_data(icon, "zorlo-presses", GINT_TO_POINTER(1));
    }
    return TRUE;  // stays hooked
}

void OnBusForWatch(GObject*, GAsyncResult* result, gpointer) {
    // The reference is kept: the last one's release would close the
    // connection the indicator shares.
    GError* error = nullptr;
    if (GDBusConnection* bus = g_bus_get_finish(result, &error)) {
        g_dbus_connection_add_filter(bus, OnBusMessage, nullptr, nullptr);
    } else {
        Trace(std::string("desktop: no session bus: ") + error->message);
        g_error_free(error);
    }
}

// Called once the indicator is made: the session connection is the
// process's shared one, which the indicator asked for first. (The indicator
// takes its connection and watches the StatusNotifierItem host in two
// requests and uses the connection when the host appears; a connection that
// is already there lets the second answer come before the first.)
// Once for the process: an indicator made again after its host went (and
// came back) would otherwise have each click's hook and filter twice.
void WatchSecondaryActivation() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, OnBusForWatch, nullptr);
    g_type_class_ref(GTK_TYPE_STATUS_ICON);  // its signals exist once its class does
    g_signal_add_emission_hook(g_signal_lookup("button-release-event", GTK_TYPE_STATUS_ICON), 0,
                               OnStatusIconRelease, nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("size-changed", GTK_TYPE_STATUS_ICON), 0,
                               OnStatusIconSized, nullptr, nullptr);
}

// The tray host came back after it had gone: "TaskbarCreated".
void OnConnectionChanged(AppIndicator*, gboolean connected, gpointer) {
    const bool back = connected && gTray.lost;
    if (!connected && gTray.connected) gTray.lost = true;
    if (connected) gTray.lost = false;
    gTray.connected = connected;
    if (back && gTray.window != nullptr) gHooks->trayCreated(gTray.window);
}

// The indicator's XEmbed fall-back (taken when no StatusNotifierItem host is
// there, also for the moment a host restarts) looks for its icon folder in
// the default icon theme's search path with a loop that reads past the end
// of the path list unless it finds the folder, and so can fault in an
// unmapped page. With the folder already on the path the loop stops at it.
void PutIconDirOnThemePath() {
    if (gIconDir.empty()) return;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** path = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &path, &count);
    bool present = false;
    for (gint i = 0; i < count && !present; ++i) present = gIconDir == path[i];
    g_strfreev(path);
    if (!present) gtk_icon_theme_append_search_path(theme, gIconDir.c_str());
}

void MakeIndicator() {
    PutIconDirOnThemePath();
    if (gTray.menu == nullptr) {
        gTray.menu = gtk_menu_new();
        g_object_ref_sink(gTray.menu);
    }
    gTray.indicator = app_indicator_new_with_path(kIndicatorId, IconName(gTray.icon),
                                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                  gIconDir.c_str());
    g_signal_connect(gTray.indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(OnConnectionChanged), nullptr);
    app_indicator_set_menu(gTray.indicator, GTK_MENU(gTray.menu));
    WatchSecondaryActivation();
    if (gTray.secondary != nullptr) {
        app_indicator_set_secondary_activate_target(gTray.indicator, gTray.secondary);
    }
}

void OnNotified(GObject* source, GAsyncResult* result, gpointer data) {
    auto* body = static_cast<std::string*>(data);
    GError* error = nullptr;
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result,
                                                         &error)) {
        g_variant_unref(reply);
    } else {
        Trace("desktop: no notification server; the balloon is only logged: " + *body);
        g_error_free(error);
    }
    delete body;
}

void Balloon(const std::string& title, const std::string& text) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        Trace("desktop: no session bus; the balloon is only logged: " + text);
        g_error_free(error);
        return;
    }
    // The desktop's default expiry (-1): the record's time-out means nothing here.
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", title.c_str(), 0u, "dialog-information", title.c_str(),
                      text.c_str(), nullptr, nullptr, -1),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, OnNotified, new std::string(text));
    g_object_unref(bus);
}

void ApplyIcon(uint32_t message, void* window, uint32_t callbackMessage, int32_t icon,
               const std::string* tip, const std::string& title, const std::string* balloon) {
    if (message == kNimDelete) {
        if (gTray.indicator != nullptr) {
            app_indicator_set_status(gTray.indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_clear_object(&gTray.indicator);
        }
        gTray.connected = false;
        gTray.lost = false;
        return;
    }
    gTray.window = window;
    gTray.callbackMessage = callbackMessage;
    if (icon != 0) gTray.icon = icon;
    if (tip != nullptr) gTray.tip = *tip;
    if (gTray.indicator == nullptr) {
        if (message != kNimAdd) return;  // no icon to change
        MakeIndicator();
    }
    // The hosts show the item's title as its tooltip.
    app_indicator_set_icon_full(gTray.indicator, IconName(gTray.icon), gTray.tip.c_str());
    app_indicator_set_title(gTray.indicator, gTray.tip.c_str());
    app_indicator_set_status(gTray.indicator, APP_INDICATOR_STATUS_ACTIVE);
    if (balloon != nullptr) Balloon(title, *balloon);
}

void FaceIcon(const DesktopIcon* icon) {
    std::optional<std::string> tip, balloon;
    if (icon->tip != nullptr) tip = icon->tip;
    if (icon->balloon != nullptr && icon->balloon[0] != '\0') balloon = icon->balloon;
    Post([message = icon->message, window = icon->window, cb = icon->callbackMessage,
          id = icon->icon, tip, title = std::string(icon->title != nullptr ? icon->title : ""),
          balloon] {
        ApplyIcon(message, window, cb, id, tip ? &*tip : nullptr, title,
                  balloon ? &*balloon : nullptr);
    });
}

// '&' marks a mnemonic; GTK marks it with '_' (a plain '_' doubles).
std::string Mnemonic(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') {
            out.push_back('&');
            ++i;
        } else if (text[i] == '&') {
            out.push_back('_');
        } else if (text[i] == '_') {
            out += "__";
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

struct MenuRow {
    int32_t id;
    std::string text;
    bool separator, grayed, checkable, checked, doubleClick;
};

void OnItem(GtkMenuItem*, gpointer id) {
    if (gTray.window != nullptr) {
        gHooks->command(gTray.window, static_cast<int32_t>(GPOINTER_TO_INT(id)));
    }
}

void ApplyMenu(void* window, const std::vector<MenuRow>& rows) {
    if (gTray.menu == nullptr) {
        gTray.menu = gtk_menu_new();
        g_object_ref_sink(gTray.menu);
    }
    if (window != nullptr) gTray.window = window;
    gTray.secondary = nullptr;
    GList* old = gtk_container_get_children(GTK_CONTAINER(gTray.menu));
    for (GList* l = old; l != nullptr; l = l->next)
        gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(old);
    for (const MenuRow& row : rows) {
        GtkWidget* item;
        if (row.separator) {
            item = gtk_separator_menu_item_new();
        } else if (row.checkable) {
            item = gtk_check_menu_item_new_with_mnemonic(Mnemonic(row.text).c_str());
            // Set before the handler is connected: setting it activates the item.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), row.checked);
        } else {
            item = gtk_menu_item_new_with_mnemonic(Mnemonic(row.text).c_str());
        }
        if (!row.separator) {
            gtk_widget_set_sensitive(item, !row.grayed);
            g_signal_connect(item, "activate", G_CALLBACK(OnItem), GINT_TO_POINTER(row.id));
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(gTray.menu), item);
        if (row.doubleClick && !row.separator) {
            g_signal_connect(item, "mnemonic-activate", G_CALLBACK(OnSecondary), nullptr);
            gTray.secondary = item;
        }
    }
    // The indicator takes the target only once it is an item of its menu.
    if (gTray.indicator != nullptr && gTray.secondary != nullptr) {
        app_indicator_set_secondary_activate_target(gTray.indicator, gTray.secondary);
    }
}

void FaceMenu(void* window, const DesktopMenuEntry* items, size_t count) {
    std::vector<MenuRow> rows;
    for (size_t i = 0; i < count; ++i) {
        rows.push_back({items[i].id, items[i].text != nullptr ? items[i].text : "",
                        items[i].separator != 0, items[i].grayed != 0, items[i].checkable != 0,
                        items[i].checked != 0, items[i].doubleClick != 0});
    }
    Post([window, rows = std::move(rows)] { ApplyMenu(window, rows); });
}

// ---------------------------------------------------------------------------
// The windows of another process (X11, EWMH)

unsigned long WindowPid(Display* dpy, Window w, Atom pidAtom) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long pid = 0;
    if (XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
        pid = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) XFree(data);
    return pid;
}

void Activate(Display* dpy, Window root, Window w) {
    XMapRaised(dpy, w);  // de-iconified
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager: the window manager obeys
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XRaiseWindow(dpy, w);
}

// The top-level windows: the window manager's client list (EWMH), else,
// without a window manager, the root window's children.
std::vector<Window> TopLevelWindows(Display* dpy, Window root) {
    std::vector<Window> windows;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, root, XInternAtom(dpy, "_NET_CLIENT_LIST", False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const auto* list = reinterpret_cast<const Window*>(data);
        windows.assign(list, list + count);
    }
    if (data != nullptr) XFree(data);
    if (!windows.empty()) return windows;
    Window rootOut, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, root, &rootOut, &parent, &children, &n) != 0 && children != nullptr) {
        windows.assign(children, children + n);
    }
    if (children != nullptr) XFree(children);
    return windows;
}

void RaiseWindowsOf(uint32_t pid) {
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const Window root = DefaultRootWindow(dpy);
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    int raised = 0;
    for (const Window w : TopLevelWindows(dpy, root)) {
        if (WindowPid(dpy, w, pidAtom) != pid) continue;
        Activate(dpy, root, w);
        ++raised;
    }
    XFlush(dpy);
    Trace("RestoreWindowsOfProcess: " + std::to_string(raised) + " window(s) of process " +
          std::to_string(pid) + " brought to the front");
}

int FaceRaiseWindowsOfProcess(uint32_t pid) {
    if (!gX11) return 0;
    Post([pid] { RaiseWindowsOf(pid); });
    return 1;
}

void FaceWindow(const char* title, const char* text) {
    Post([t = std::string(title), x = std::string(text)] {
        GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(w), t.c_str());
        gtk_window_set_default_size(GTK_WINDOW(w), 320, 120);
        gtk_container_add(GTK_CONTAINER(w), gtk_label_new(x.c_str()));
        gtk_widget_show_all(w);
    });
}

// A form of named values; the display's loss cancels it.
struct FormData {
    uint64_t serial;
    std::vector<GtkWidget*> entries;
    DesktopFormDone done;
    void* context;
};

// As for a box: the form is gone before its values are given, from the
// loop's top.
void OnFormResponse(GtkDialog* dialog, gint response, gpointer data) {
    const auto* form = static_cast<const FormData*>(data);
    std::vector<std::string> texts;
    for (GtkWidget* e : form->entries)
        texts.emplace_back(gtk_entry_get_text(GTK_ENTRY(e)));
    const bool ok = response == GTK_RESPONSE_OK;
    Post([serial = form->serial, done = form->done, context = form->context, ok,
          texts = std::move(texts)] {
        bool mine = false;
        {
            std::lock_guard<std::mutex> hold(gWaitMutex);
            for (auto it = gWaiting.begin(); it != gWaiting.end(); ++it) {
                if (it->serial != serial) continue;
                gWaiting.erase(it);
                mine = true;
                break;
            }
        }
        if (!mine) return;  // the display's loss answered it
        std::vector<const char*> values;
        for (const std::string& t : texts)
            values.push_back(t.c_str());
        done(context, ok ? 1 : 0, values.data(), values.size());
    });
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void FaceForm(const char* title, const char* const* names, const char* const* values,
              size_t count, DesktopFormDone done, void* context) {
    std::vector<std::string> n(names, names + count), v(values, values + count);
    uint64_t serial;
    {
        std::unique_lock<std::mutex> hold(gWaitMutex);
        if (gDisplayLost) {
            hold.unlock();
            done(context, 0, values, count);
            return;
        }
        serial = gNextSerial++;
        gWaiting.push_back({serial, 0, nullptr, done, context});  // a lost display cancels it
    }
    Post([t = std::string(title), n, v, serial, done, context] {
        GtkWidget* dialog = gtk_dialog_new_with_buttons(t.c_str(), nullptr, GtkDialogFlags(0),
                                                        "_Cancel", GTK_RESPONSE_CANCEL, "_OK",
                                                        GTK_RESPONSE_OK, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        GtkWidget* grid = gtk_grid_new();
        gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
        gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
        gtk_container_set_border_width(GTK_CONTAINER(grid), 8);
        auto* form = new FormData{serial, {}, done, context};
        for (size_t i = 0; i < n.size(); ++i) {
            GtkWidget* label = gtk_label_new(n[i].c_str());
            gtk_widget_set_halign(label, GTK_ALIGN_START);
            GtkWidget* entry = gtk_entry_new();
            gtk_entry_set_text(GTK_ENTRY(entry), v[i].c_str());
            gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
            gtk_entry_set_width_chars(GTK_ENTRY(entry), 40);
            gtk_grid_attach(GTK_GRID(grid), label, 0, static_cast<gint>(i), 1, 1);
            gtk_grid_attach(GTK_GRID(grid), entry, 1, static_cast<gint>(i), 1, 1);
            form->entries.push_back(entry);
        }
        gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
        g_signal_connect_data(dialog, "response", G_CALLBACK(OnFormResponse), form,
                              [](gpointer d, GClosure*) { delete static_cast<FormData*>(d); },
                              GConnectFlags(0));
        gtk_widget_show_all(dialog);
        if (!form->entries.empty()) gtk_widget_grab_focus(form->entries.front());
        gtk_window_present(GTK_WINDOW(dialog));
    });
}

// ---------------------------------------------------------------------------
// The GTK thread

// GDK thaws a toplevel's updates when it is mapped, having frozen them when
// it asked for the map itself. The XEmbed fall-back's icon is mapped by the
// system tray that embeds it, so its first map thaws what was never frozen:
// GDK says so as a critical and keeps the count at zero, which is all the
// thaw would have done. That one message is dropped; every other goes on.
void OnGdkMessage(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (message != nullptr && std::strstr(message, "gdk_window_thaw_toplevel_updates") != nullptr &&
        std::strstr(message, "update_and_descendants_freeze_count > 0") != nullptr) {
        return;
    }
    g_log_default_handler(domain, level, message, nullptr);
}

void GtkThread(std::promise<bool> opened) {
    g_log_set_handler("Gdk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL), OnGdkMessage,
                      nullptr);
    if (!gtk_init_check(nullptr, nullptr)) {
        opened.set_value(false);
        return;
    }
    GdkDisplay* display = gdk_display_get_default();
    gX11 = GDK_IS_X11_DISPLAY(display);
    if (gX11) XSetIOErrorHandler(OnXIOError);
    g_signal_connect(display, "closed", G_CALLBACK(OnDisplayClosed), nullptr);
    opened.set_value(true);
    gtk_main();
    LoseDisplay();  // the loop ends only with its display
}

// Once per process: a program and a library it loads may both start the
// face (each with its own copy of the loader); the first one's hooks serve.
int FaceStart(const DesktopHooks* hooks, const char* iconDir) {
    static std::once_flag once;
    static bool running = false;
    std::call_once(once, [hooks, iconDir] {
        gHooks = hooks;
        gIconDir = iconDir != nullptr ? iconDir : "";
        std::promise<bool> opened;
        std::future<bool> result = opened.get_future();
        try {
            std::thread(GtkThread, std::move(opened)).detach();
        } catch (const std::system_error&) {
            return;
        }
        running = result.get();
    });
    return running ? 1 : 0;
}

const DesktopFace kFace = {
    kDesktopFaceVersion,       FaceStart,  FaceIcon, FaceMenu, FaceBox, FaceTimedBox,
    FaceRaiseWindowsOfProcess, FaceWindow, FaceForm,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const DesktopFace* ZorloDesktopFace() {
    return &kFace;
}
