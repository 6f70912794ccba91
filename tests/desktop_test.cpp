// The launcher and the applet on a desktop: a private X server and session
// bus, with test doubles of the desktop's StatusNotifierWatcher and
// notification server on that bus. The tests read the icon and its exported
// menu over D-Bus, choose menu items as a desktop's tray host does, find the
// boxes by their titles and answer them with keys.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "platform/host/windowmsg.h"
#include "tests/desktopsession.h"
#include "tests/launchernode.h"

// Xlib last: its macros (None, Bool) would clash with the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool

// The one-time allocations of GLib and GIO in this test program are no leaks
// either (the same list its children read from the file).
extern "C" const char* __lsan_default_suppressions() {
    // The leak checker keeps the returned pointer, so the text lives in a static buffer. Static
    // storage starts zeroed, so a file that can't be opened yields an empty list and not garbage.
    static char text[4096];
    const int fd = open(ZORLO_SOURCE_DIR "/tests/desktop_lsan.supp", O_RDONLY);
    if (fd >= 0) {
        // One byte stays free for the terminator: at most 4095 bytes of the file are used and a
        // longer list would be cut there. A failed read returns -1 and ends up as an empty string.
        const ssize_t n = read(fd, text, sizeof text - 1);
        text[n > 0 ? n : 0] = '\0';
        close(fd);
    }
    return text;
}

namespace {

// GDBus compares each incoming call with this description and answers a call with wrong argument
// types by itself, so OnCall may unpack its parameters without checking them first.
constexpr char kWatcherXml[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// The out arguments count too: a reply whose type differs from the one declared here is turned
// into an error for the caller. The tuples built in OnCall must change together with this text.
constexpr char kNotificationsXml[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// Used by OwnWatcher, which runs at the start and again after RestartWatcher gave the name up.
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

// An object on the bus: the connection that owns it and its path there. The tests use it for the
// icon as well as for the icon's menu, which share the bus name and differ in the path.
struct Item {
    std::string bus;
    std::string path;
};

// One Notify call as it arrived. The expiry is in milliseconds, where -1 leaves the time to the
// notification server.
struct Note {
    std::string app, summary, body, icon;
    int32_t expiry = 0;
};

// The desktop's services as a test double, on a thread with its own GLib
// main context.
class BusDoubles {
  public:
    // Blocks until Run reports through the promise, which it does once both names are owned or the
    // connection failed. The thread holds the promise by reference, so it must be filled while
    // this constructor still waits.
    explicit BusDoubles(const std::string& address) : address_(address) {
        std::promise<void> ready;
        std::future<void> started = ready.get_future();
        thread_ = std::thread([this, &ready] { Run(ready); });
        started.wait_for(std::chrono::seconds(10));
    }
    ~BusDoubles() {
        // A null loop means that the connection failed and Run has already returned, so joining is
        // enough. Otherwise the loop is ended from its own thread, after work queued before it,
        // and Run then releases what it made.
        if (loop_ != nullptr) Invoke([this] { g_main_loop_quit(loop_); });
        if (thread_.joinable()) thread_.join();
    }

    // Hands out a copy, so a test can walk through it while the bus thread appends further
    // registrations.
    std::vector<Item> Items() {
        std::lock_guard<std::mutex> hold(mutex_);
        return items_;
    }
    std::vector<Note> Notes() {
        std::lock_guard<std::mutex> hold(mutex_);
        return notes_;
    }
    // The tray host goes away and comes back.
    void RestartWatcher() {
        // Gives up the name but leaves the connection, the exported objects and the recorded items
        // alone. An item that registers again is therefore a second entry, which WaitForItem(2)
        // waits for.
        Invoke([this] {
            g_bus_unown_name(watcherOwner_);
            // Zero marks the name as not owned, so that Run does not release the same id again if
            // the doubles end during the gap.
            watcherOwner_ = 0;
        });
        // Invoke only queues the work and returns. The pause leaves time for the name to vanish
        // and for its clients to notice before it is owned again.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Invoke([this] { OwnWatcher(); });
    }

  private:
    // Runs `work` on the doubles' thread (handed over under the record's own
    // lock, which the sanitizers see).
    void Invoke(std::function<void()> work) {
        {
            // The lock ends with this block, before GLib is called, since the callback takes the
            // same lock on the other thread.
            std::lock_guard<std::mutex> hold(mutex_);
            work_.push_back(std::move(work));
        }
        g_main_context_invoke(
            context_,
            [](gpointer self) {
                auto* me = static_cast<BusDoubles*>(self);
                // Empties the whole queue in order. When two calls to Invoke come close together,
                // the first callback may do the work of both, and the second then finds the queue
                // empty and ends.
                for (;;) {
                    std::function<void()> next;
                    {
                        std::lock_guard<std::mutex> hold(me->mutex_);
                        if (me->work_.empty()) break;
                        next = std::move(me->work_.front());
                        me->work_.pop_front();
                    }
                    // Called with the lock released, so the work itself may take the lock or call
                    // Invoke without a deadlock.
                    next();
                }
                return G_SOURCE_REMOVE;
            },
            this);
    }

    // Serves both exported objects and tells the calls apart by method name alone. It runs on the
    // doubles' thread, while the tests read the records from theirs, hence the lock around each
    // append.
    static void OnCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar* method, GVariant* params, GDBusMethodInvocation* call,
                       gpointer self) {
        auto* me = static_cast<BusDoubles*>(self);
        const std::string name = method;
        if (name == "RegisterStatusNotifierItem") {
            const gchar* arg = nullptr;
            g_variant_get(params, "(&s)", &arg);
            Item item;
            // A registration comes in two forms. An argument such as "/some/item" is a path on the
            // caller's own connection, so the sender's unique name completes it. Anything else is
            // taken as a bus name, whose item sits at the customary path /StatusNotifierItem.
            if (arg[0] == '/') {
                item = {sender, arg};
            } else {
                item = {arg, "/StatusNotifierItem"};
            }
            {
                std::lock_guard<std::mutex> hold(me->mutex_);
                me->items_.push_back(item);
            }
            g_dbus_method_invocation_return_value(call, nullptr);
        } else if (name == "Notify") {
            const gchar *app, *icon, *summary, *body;
            guint32 replaces;
            GVariantIter *actions, *hints;
            gint32 expiry;
            // The "&s" strings are borrowed from the parameters and must be copied before the call
            // ends, which storing them in a Note does. The two iterators are allocated and have to
            // be freed, although their contents are not used.
            g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body,
                          &actions, &hints, &expiry);
            g_variant_iter_free(actions);
            g_variant_iter_free(hints);
            uint32_t id;
            {
                std::lock_guard<std::mutex> hold(me->mutex_);
                // The order changes here: on the bus the icon comes before the summary and the
                // body, in a Note it comes last of the texts.
                me->notes_.push_back({app, summary, body, icon, expiry});
                // The count after the append serves as id, so the first note gets 1; the
                // notification protocol does not allow 0. The replaced id is ignored: an updated
                // balloon is one more entry, and a test that counts balloons sees it.
                id = static_cast<uint32_t>(me->notes_.size());
            }
            g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
        } else if (name == "GetCapabilities") {
            // The list must end with a null pointer, by which "^as" finds its length. Only body
            // text is announced, neither actions nor markup.
            const gchar* caps[] = {"body", nullptr};
            g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
        } else if (name == "GetServerInformation") {
            // The four strings are name, vendor, version and the version of the notification
            // specification.
            g_dbus_method_invocation_return_value(call,
                                                  g_variant_new("(ssss)", "test", "zorlo", "1", "1.2"));
        } else {
            // The remaining declared methods return nothing, so an empty reply is enough and the
            // caller does not run into its timeout.
            g_dbus_method_invocation_return_value(call, nullptr);
        }
    }

    // Answers property reads for the watcher; the notification interface declares none. The
    // returned value is floating and GDBus takes it over.
    static GVariant* OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* property, GError**, gpointer self) {
        auto* me = static_cast<BusDoubles*>(self);
        const std::string name = property;
        // A host is reported from the start, so that an application takes its icon for visible and
        // has no reason to fall back to another kind of tray.
        if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        // Held until the return, so the list cannot grow while it is copied. An item with bus
        // ":1.7" and path "/StatusNotifierItem" is listed as ":1.7/StatusNotifierItem".
        std::lock_guard<std::mutex> hold(me->mutex_);
        for (const Item& i : me->items_)
            g_variant_builder_add(&b, "s", (i.bus + i.path).c_str());
        return g_variant_builder_end(&b);
    }

    // Shared by both names. GDBus calls it in the context that was the thread's default when the
    // name was requested, so the counter is touched on one thread and needs no lock.
    static void OnAcquired(GDBusConnection*, const gchar*, gpointer self) {
        ++static_cast<BusDoubles*>(self)->acquired_;
    }
    void OwnWatcher() {
        // Has to run on the doubles' thread, either directly from Run or through Invoke; from
        // another thread the callback would be bound to that thread's context.
        watcherOwner_ = g_bus_own_name_on_connection(bus_, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                                     OnAcquired, nullptr, this, nullptr);
    }

    // The body of the thread, from connecting to the release of everything made here. Between the
    // two it sits in the main loop, where bus calls and the work from Invoke are handled one after
    // the other.
    void Run(std::promise<void>& ready) {
        context_ = g_main_context_new();
        // GDBus delivers calls and name events to the context that is the thread's default at
        // registration. This must come before the connection and the registrations, or they would
        // go to the global context, which this thread does not run.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        // A connection of its own and not the process-wide shared one, so the doubles and a
        // BusClient in the same process have different unique names. The message-bus flag makes
        // GDBus say the Hello that the bus daemon demands first.
        bus_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (bus_ == nullptr) {
            g_error_free(error);
            // The constructor is released on failure too. The null loop_ then tells the destructor
            // that there is nothing to quit.
            ready.set_value();
            return;
        }
        static const GDBusInterfaceVTable vtable = {OnCall, OnProperty, nullptr, {}};
        GDBusNodeInfo* watcher = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        GDBusNodeInfo* notes = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
        // Both objects are exported before their names are requested: an application may call as
        // soon as a name appears and must find the object there.
        g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", watcher->interfaces[0],
                                          &vtable, this, nullptr, nullptr);
        g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                          notes->interfaces[0], &vtable, this, nullptr, nullptr);
        // The names are owned before the constructor returns.
        notesOwner_ = g_bus_own_name_on_connection(bus_, "org.freedesktop.Notifications",
                                                   G_BUS_NAME_OWNER_FLAGS_NONE, OnAcquired,
                                                   nullptr, this, nullptr);
        OwnWatcher();
        // Each pass blocks until an event comes and handles it. OnAcquired counts to 2, once for
        // each name; later acquisitions after a watcher restart raise the count further but are
        // not waited for here.
        while (acquired_ < 2)
            g_main_context_iteration(context_, TRUE);
        // Set before the promise is filled, so the constructing thread is sure to see the loop
        // when its destructor tests the pointer. Work queued before the loop runs stays attached
        // to the context and is done then.
        loop_ = g_main_loop_new(context_, FALSE);
        ready.set_value();
        g_main_loop_run(loop_);
        g_bus_unown_name(notesOwner_);
        // The id is 0 while RestartWatcher has given the name up, and GLib rejects 0 as an owner
        // id.
        if (watcherOwner_ != 0) g_bus_unown_name(watcherOwner_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
        g_dbus_node_info_unref(watcher);
        g_dbus_node_info_unref(notes);
        g_main_loop_unref(loop_);
        // Undoes the push on the same thread and must precede the last unref of the context.
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    std::string address_;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    // Stays null when no connection was made; the destructor relies on it.
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    guint watcherOwner_ = 0;
    guint notesOwner_ = 0;
    int acquired_ = 0;  // names acquired (the thread's own)
    // Guards items_, notes_ and work_, which the test thread and the doubles' thread share. The
    // bus connection, the owner ids and the counter are used on the doubles' thread and go without
    // it.
    std::mutex mutex_;
    std::vector<Item> items_;
    std::vector<Note> notes_;
    std::deque<std::function<void()>> work_;
};

// A client of the private bus for the test's own questions.
class BusClient {
  public:
    // Synchronous calls need no main loop of the test's, since GDBus reads its sockets on a worker
    // thread. A failed connection leaves null, which ok() reports; the other methods require a
    // connection.
    explicit BusClient(const std::string& address) {
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    ~BusClient() {
        if (bus_ != nullptr) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
    }
    bool ok() const { return bus_ != nullptr; }

    // A call's reply (null after an error); the caller unrefs it.
    GVariant* Call(const Item& to, const char* iface, const char* method, GVariant* args) {
        // The floating `args` are consumed by the call. It gives up after 5000 ms, and the cause
        // of an error is dropped. No reply type is demanded, so a caller's format string has to
        // fit what the method returns.
        return g_dbus_connection_call_sync(bus_, to.bus.c_str(), to.path.c_str(), iface, method,
                                           args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                           nullptr);
    }

    // Reads a property of the icon through the standard Properties interface. An error and a value
    // of another type both give an empty string, so a polling test can treat "not there yet" like
    // a wrong value and ask again.
    std::string Property(const Item& item, const char* name) {
        GVariant* r = Call(item, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (r == nullptr) return "";
        GVariant* v = nullptr;
        // Unpacking the outer variant gives a new reference, which is released apart from the
        // reply.
        g_variant_get(r, "(v)", &v);
        std::string text;
        // The name and title properties are strings, whereas "Menu" is an object path; both are
        // read with the same getter.
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
            g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
            text = g_variant_get_string(v, nullptr);
        }
        g_variant_unref(v);
        g_variant_unref(r);
        return text;
    }

  private:
    GDBusConnection* bus_ = nullptr;
};

// One item of the exported menu.
struct MenuEntry {
    // The number by which the menu's Event method addresses the item.
    int32_t id = 0;
    std::string label;  // "-" for a separator
    bool enabled = true;
    bool toggle = false;
    bool checked = false;
};

// Asks for the whole tree below the root (parent 0, depth -1, an empty list for all properties)
// and flattens its first level, in menu order. Deeper levels are not looked at. An error gives an
// empty list.
std::vector<MenuEntry> MenuLayout(BusClient& bus, const Item& menu) {
    std::vector<MenuEntry> entries;
    const gchar* none[] = {nullptr};
    GVariant* r = bus.Call(menu, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, none));
    if (r == nullptr) return entries;
    guint32 revision;
    GVariant* root = nullptr;
    // A node is a triple of id, properties and children. The reply holds a revision number, which
    // is not used, and the root node; child value 2 of the root is its array of children.
    g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Each child is wrapped in a variant, so there are two values to release for it, the
        // wrapper and the node within.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        MenuEntry e;
        GVariant* props = nullptr;
        g_variant_get(child, "(i@a{sv}av)", &e.id, &props, nullptr);
        // The menu protocol leaves out properties that have their default value, so an item
        // without these two is visible and enabled.
        gboolean visible = TRUE, enabled = TRUE;
        const gchar* text = nullptr;
        gint32 state = 0;
        g_variant_lookup(props, "visible", "b", &visible);
        g_variant_lookup(props, "enabled", "b", &enabled);
        e.enabled = enabled;
        if (g_variant_lookup(props, "type", "&s", &text) && std::string(text) == "separator") {
            e.label = "-";
        } else if (g_variant_lookup(props, "label", "&s", &text)) {
            e.label = text;
        }
        if (g_variant_lookup(props, "toggle-type", "&s", &text)) e.toggle = true;
        // State 1 is on and 0 is off. Any other value means undetermined and counts as not
        // checked.
        if (g_variant_lookup(props, "toggle-state", "i", &state)) e.checked = state == 1;
        // Hidden items are dropped here, so the expected texts describe what a user would see.
        if (visible) entries.push_back(e);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(r);
    return entries;
}

// Turns a menu into one line that a test can compare and print. A greyed "S_tart" becomes
// "S_tart(off)|", a checked "_Custom" becomes "_Custom[x]|" and a separator "-|". The underscores
// stay in; they mark the mnemonic letters.
std::string Labels(const std::vector<MenuEntry>& entries) {
    std::string text;
    for (const MenuEntry& e : entries) {
        text += e.label;
        if (!e.enabled) text += "(off)";
        if (e.toggle) text += e.checked ? "[x]" : "[ ]";
        text += "|";
    }
    return text;
}

// Polls every 50 ms until the condition holds or the time is up. The condition is tried before the
// clock is read, so it runs at least once. The limit is tested between tries: a condition that
// blocks, such as a slow bus call, can overrun it.
template <typename Pred>
bool Eventually(Pred pred, int ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The menu while Start is greyed and no size items are offered: at the start and all through an
// update run.
constexpr char kMenuWithoutSizes[] =
    "S_tart Zorlo Workstation(off)|-|_About...|-|C_onfigure Zorlo Solo Edition|"
    "_Stop Zorlo Solo Edition|";

// A launcher on the desktop, with Core's test double and the bus doubles.
class DesktopLauncher : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test's body from running, so the bodies
        // may use the pointers below without checking them.
        if (const std::string missing = DesktopSession::Missing(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        // The session comes first because the other two need its bus address. The doubles own
        // their names before the test starts a launcher, so its first registration and first
        // balloon are recorded.
        session_ = std::make_unique<DesktopSession>();
        ASSERT_TRUE(session_->ok());
        doubles_ = std::make_unique<BusDoubles>(session_->busAddress());
        client_ = std::make_unique<BusClient>(session_->busAddress());
        ASSERT_TRUE(client_->ok());
    }

    // Starts the launcher with Core waiting for its stop (no notice yet).
    void StartLauncher(std::vector<std::string> settings = {}, const char* answers = "yes") {
        // The settings and both variables must be in place before Start, as the launcher reads
        // them as a new process. The guards are members so that the values outlast this method.
        node_.WriteConfigured(std::move(settings));
        plan_ = std::make_unique<ScopedEnv>("ZORLO_TEST_CORE_PLAN", "wait");
        answers_ = std::make_unique<ScopedEnv>("ZORLO_DIALOG_ANSWERS", answers);
        node_.Start();
    }

    // The icon once it registered; its menu's object.
    bool WaitForItem(size_t registrations = 1) {
        // Waits for a count and not just for an item, so that a test can tell a renewed
        // registration from the first one.
        if (!Eventually([&] { return doubles_->Items().size() >= registrations; })) return false;
        item_ = doubles_->Items().back();
        // The icon names its menu's path in a property, and the menu lives on the same connection.
        // An empty path means the property could not be read, and the wait counts as failed.
        menu_ = {item_.bus, client_->Property(item_, "Menu")};
        return !menu_.path.empty();
    }
    bool WaitForMenu(const std::string& labels) {
        // Reads the menu afresh on each try and compares the whole line, so a missing, additional,
        // reordered or wrongly greyed item fails as well.
        return Eventually([&] { return Labels(MenuLayout(*client_, menu_)) == labels; });
    }
    int32_t MenuId(const std::string& label) {
        // Looks the id up anew for each use, since the numbers belong to the application. The
        // label must match in full, underscore included; -1 stands for no such item.
        for (const MenuEntry& e : MenuLayout(*client_, menu_)) {
            if (e.label == label) return e.id;
        }
        return -1;
    }
    void Click(int32_t id) {
        // The item id, the event's name, a payload variant that clicks do not need, and a
        // timestamp of 0. A failed call is not reported here; the test notices it by the missing
        // effect.
        GVariant* r = client_->Call(menu_, "com.canonical.dbusmenu", "Event",
                                    g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        if (r != nullptr) g_variant_unref(r);
    }
    bool NoteWithBody(const std::string& body) {
        return Eventually([&] {
            // Searches all notes since the start, so a balloon that came before the call is found
            // too. It proves that a text came, not how often; for that the tests count in Notes().
            for (const Note& n : doubles_->Notes()) {
                if (n.body == body) return true;
            }
            return false;
        });
    }
    void SecondaryActivate() {
        // What a tray host calls for a middle click. The two numbers are the screen position.
        GVariant* r = client_->Call(item_, "org.kde.StatusNotifierItem", "SecondaryActivate",
                                    g_variant_new("(ii)", 0, 0));
        if (r != nullptr) g_variant_unref(r);
    }
    void ServicesStarted() {
        // An assertion in a helper ends the helper and not the test, which goes on with the
        // failure recorded.
        ASSERT_EQ(HostBroadcastWindowMessage(kServicesStartedMessage, 0, 0), 0);  // as Core does
    }
    std::string Output() { return node_.Output(); }

    // Members are destroyed in reverse order: the client and the doubles leave the bus before the
    // session object goes, and the node is destroyed last.
    LauncherNode node_;
    std::unique_ptr<DesktopSession> session_;
    std::unique_ptr<BusDoubles> doubles_;
    std::unique_ptr<BusClient> client_;
    std::unique_ptr<ScopedEnv> plan_, answers_;
    Item item_, menu_;
};

// The balloon texts are compared in full, down to the two spaces between sentences.
constexpr char kStartingBalloon[] = "Zorlo Solo Edition is starting.  Please wait...";
constexpr char kReadyBalloon[] =
    "Zorlo Solo Edition is ready for use.  Double-click this icon to start the workstation.";

TEST_F(DesktopLauncher, IconAndMenuFollowTheLooksAndStopStopsTheSystem) {
    StartLauncher();
    ASSERT_TRUE(WaitForItem()) << Output();
    // The registration can precede the final look of the icon, so the first property is polled.
    // Once it has the expected value, the title is read a single time.
    EXPECT_TRUE(Eventually([&] { return client_->Property(item_, "IconName") == "zorlo-starting"; }));
    EXPECT_EQ(client_->Property(item_, "Title"), "Zorlo Solo Edition is starting");
    EXPECT_TRUE(WaitForMenu(kMenuWithoutSizes)) << Labels(MenuLayout(*client_, menu_));
    EXPECT_TRUE(NoteWithBody(kStartingBalloon));

    ServicesStarted();
    EXPECT_TRUE(Eventually([&] { return client_->Property(item_, "IconName") == "zorlo-running"; }))
        << Output();
    EXPECT_EQ(client_->Property(item_, "Title"), "Zorlo Solo Edition is running");
    EXPECT_TRUE(WaitForMenu(
        "S_tart Zorlo Workstation|-|_About...|-|C_onfigure Zorlo Solo Edition|"
        "_Stop Zorlo Solo Edition|"))
        << Labels(MenuLayout(*client_, menu_));
    EXPECT_TRUE(NoteWithBody(kReadyBalloon));
    // Checks the frame of all balloons so far: the product name as heading, the information icon
    // and no display time of its own.
    for (const Note& n : doubles_->Notes()) {
        EXPECT_EQ(n.summary, "Zorlo Solo Edition");
        EXPECT_EQ(n.icon, "dialog-information");
        EXPECT_EQ(n.expiry, -1);
    }

    // Stop: the question is answered by the script (no box waits), Core ends
    // with 20003 and the launcher with 0.
    Click(MenuId("_Stop Zorlo Solo Edition"));
    EXPECT_EQ(node_.WaitExit(), 0) << Output();
    EXPECT_TRUE(Has(node_.Record(), "signal 20003")) << node_.Record();
    EXPECT_TRUE(Has(Output(), "*** Confirm Shutdown: Do you really want to shutdown"));
    EXPECT_TRUE(WindowsNamed("Confirm Shutdown").empty());
}

TEST_F(DesktopLauncher, FirstRunSaysSoInItsTitleAndItsBalloon) {
    // Values in registry-file notation: strings in quotes, numbers as eight hexadecimal digits.
    // The quotes within the C++ literal are escaped and reach the file as plain ones.
    StartLauncher({"\"First Run\"=\"core /R 1 /T TCPIP /SERVICE /FIRST\"",
                   "\"Pod Size\"=dword:00000004"});
    ASSERT_TRUE(WaitForItem()) << Output();
    EXPECT_TRUE(NoteWithBody("Zorlo Solo Edition is starting for the first time.  Initialization "
                             "is in progress.  Please wait..."))
        << Output();
    EXPECT_TRUE(Eventually([&] {
        return client_->Property(item_, "Title") == "Zorlo Solo Edition is initializing";
    }));
    node_.process().Signal(SIGTERM);
    EXPECT_EQ(node_.WaitExit(), 0) << Output();
}

TEST_F(DesktopLauncher, UpdateRunKeepsStartGreyAndTheRestartBalloonComesOnce) {
    node_.WriteConfigured({"\"Update Run\"=\"core /R 1 /T TCPIP /UPDATEONLY\""});
    // Three steps for three runs of Core: the first waits, the second exits at once with 20004,
    // the third waits again. StartLauncher would set a plan with a single step, so this test
    // starts the node by itself.
    ScopedEnv plan("ZORLO_TEST_CORE_PLAN", "wait,exit=20004,wait");
    node_.Start();
    ASSERT_TRUE(WaitForItem()) << Output();
    EXPECT_TRUE(NoteWithBody("Zorlo Solo Edition is updating its software.  Please wait..."));
    EXPECT_TRUE(Eventually([&] { return client_->Property(item_, "Title") == "Zorlo Solo Edition is updating"; }));
    // The notice is ignored during an update run: Start stays greyed.
    ServicesStarted();
    // That nothing changes can't be waited for. The pause gives a wrong change time to appear,
    // since WaitForMenu would accept the old menu at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(WaitForMenu(kMenuWithoutSizes)) << Labels(MenuLayout(*client_, menu_));
    EXPECT_EQ(client_->Property(item_, "IconName"), "zorlo-starting");

    // Core asks for a restart, twice: one restarting balloon.
    ASSERT_FALSE(node_.Runs().empty());
    // Makes the first run, which is waiting, ask for its restart. The second run asks again by its
    // exit code, so a third must follow. The assertion above keeps the index valid.
    kill(static_cast<pid_t>(node_.Runs()[0].pid), SIGUSR1);
    ASSERT_TRUE(node_.WaitForRuns(3)) << Output();
    EXPECT_TRUE(NoteWithBody("Zorlo Solo Edition is restarting.  Please wait..."));
    ServicesStarted();
    EXPECT_TRUE(NoteWithBody(kReadyBalloon)) << Output();
    // Counted after the ready balloon, which follows the last restart, so a second restarting
    // balloon would be in the list by now.
    int restarts = 0;
    for (const Note& n : doubles_->Notes())
        restarts += n.body == "Zorlo Solo Edition is restarting.  Please wait..." ? 1 : 0;
    EXPECT_EQ(restarts, 1);
    node_.process().Signal(SIGTERM);
    EXPECT_EQ(node_.WaitExit(), 0) << Output();
}

TEST_F(DesktopLauncher, SizeItemsAreCheckItemsWithOptionsAndAutoStartSendsNoBalloon) {
    // The number for the current size is the one the test expects to show as a checked Windowed
    // item in the first menu.
    StartLauncher({"\"Options\"=dword:00000001", "\"Current Screen Size\"=dword:00009c44",
                   "\"Auto Start Workstation\"=dword:00000001"});
    ASSERT_TRUE(WaitForItem()) << Output();
    EXPECT_TRUE(WaitForMenu(
        "S_tart Zorlo Workstation(off)|-|_Custom Screen Size[ ]|_Windowed Screen Size[x]|-|"
        "_About...|-|C_onfigure Zorlo Solo Edition|_Stop Zorlo Solo Edition|"))
        << Labels(MenuLayout(*client_, menu_));

    // The services started: the workstation starts by itself (its window is
    // on the desktop) and no ready-for-use balloon comes.
    ServicesStarted();
    EXPECT_FALSE(WaitForWindow("^Zorlo Workstation$").empty()) << Output();
    EXPECT_TRUE(Eventually([&] { return client_->Property(item_, "IconName") == "zorlo-running"; }));
    // The running icon shows that the notice was handled; the pause then leaves time for an
    // unwanted balloon to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const Note& n : doubles_->Notes())
        EXPECT_NE(n.body, kReadyBalloon);

    // Choosing Custom checks it instead (and tells to restart the workstation).
    Click(MenuId("_Custom Screen Size"));
    // Both marks are in the compared line, so the test also fails if Custom is checked while
    // Windowed stays checked.
    EXPECT_TRUE(WaitForMenu(
        "S_tart Zorlo Workstation|-|_Custom Screen Size[x]|_Windowed Screen Size[ ]|-|"
        "_About...|-|C_onfigure Zorlo Solo Edition|_Stop Zorlo Solo Edition|"))
        << Labels(MenuLayout(*client_, menu_));
    // The anchors matter, because other titles contain the same words.
    const std::string notice = WaitForWindow("^Zorlo Solo Edition$");
    ASSERT_FALSE(notice.empty()) << Output();
    SendKey(notice, "Return");
    EXPECT_TRUE(Eventually([] { return WindowsNamed("^Zorlo Solo Edition$").empty(); }));
}

TEST_F(DesktopLauncher, AboutShowsItsBoxAndTheDoubleClickTheStartingNotice) {
    StartLauncher({}, "no,yes");  // About is shown (no fits it not), Stop answered
    ASSERT_TRUE(WaitForItem()) << Output();
    Click(MenuId("_About..."));
    const std::string about = WaitForWindow("^About\\.\\.\\.$");
    ASSERT_FALSE(about.empty()) << Output();
    EXPECT_TRUE(Has(Output(), "*** About...: Zorlo Solo Edition version 4.3.5\nZorlo Server "
                              "version 4.3.5"))
        << Output();
    SendKey(about, "Return");
    EXPECT_TRUE(Eventually([] { return WindowsNamed("^About").empty(); }));

    // The double-click (a host's middle click) before the services started,
    // while Start is greyed: the starting notice, which counts down in its
    // title; a key closes it and the count stops without harm.
    SecondaryActivate();
    const std::string box = WaitForWindow("^This window will close in 30 seconds\\.\\.\\.$");
    ASSERT_FALSE(box.empty()) << Output();
    EXPECT_TRUE(Has(Output(), "*** Zorlo Solo Edition Startup: Zorlo Solo Edition is in the "
                              "process of starting."));
    // The same window with a changed title. The pattern takes 20 to 29, so a slow poll that misses
    // 29 still passes, while a title that stays at 30 fails.
    EXPECT_FALSE(WaitForWindow("^This window will close in 2[0-9] seconds\\.\\.\\.$", 5000).empty());
    // The window id found earlier still holds, although the title has changed since.
    SendKey(box, "Return");
    EXPECT_TRUE(Eventually([] { return WindowsNamed("^This window will close").empty(); }));
    // Longer than one step of the count: a timer that outlived its box would have fired by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(WindowsNamed("^This window will close").empty());
    // After the notice the middle click starts the workstation, and a second
    // one brings its window to the front.
    ServicesStarted();
    // The middle click depends on the state: while Start is greyed it brings the starting notice.
    // The menu shows when the change has been made.
    ASSERT_TRUE(WaitForMenu(
        "S_tart Zorlo Workstation|-|_About...|-|C_onfigure Zorlo Solo Edition|"
        "_Stop Zorlo Solo Edition|"));
    SecondaryActivate();
    EXPECT_FALSE(WaitForWindow("^Zorlo Workstation$").empty()) << Output();
    SecondaryActivate();
    EXPECT_TRUE(node_.WaitFor("window(s) of process")) << Output();
    // The line waited for above carries a count, and 0 would mean that the second click found no
    // window to raise.
    EXPECT_FALSE(Has(Output(), "RestoreWindowsOfProcess: 0 window(s)")) << Output();
    // About used up the first scripted answer, "no"; this question gets the second, "yes", so no
    // box has to be closed.
    Click(MenuId("_Stop Zorlo Solo Edition"));
    EXPECT_EQ(node_.WaitExit(), 0) << Output();
}

TEST_F(DesktopLauncher, TimedBoxClosesItselfAfterThirtySeconds) {
    StartLauncher();
    ASSERT_TRUE(WaitForItem()) << Output();
    // Taken before the box is requested, so the measured time includes its opening.
    const auto shown = std::chrono::steady_clock::now();
    node_.Line("open");
    ASSERT_FALSE(WaitForWindow("^This window will close in 30 seconds").empty()) << Output();
    // The limit is above the thirty seconds of the count. The last title has the singular
    // "second", so the pattern proves that the count ran to its end.
    EXPECT_FALSE(WaitForWindow("^This window will close in 1 second\\.\\.\\.$", 35000).empty());
    EXPECT_TRUE(Eventually([] { return WindowsNamed("^This window will close").empty(); }, 5000));
    const auto took = std::chrono::steady_clock::now() - shown;
    // One second below thirty, because the count's steps need not start exactly with the box.
    EXPECT_GE(took, std::chrono::seconds(29));
    node_.process().Signal(SIGTERM);
    EXPECT_EQ(node_.WaitExit(), 0) << Output();
}

TEST_F(DesktopLauncher, LosingTheDisplayStopsTheSystemInOrder) {
    StartLauncher();
    ASSERT_TRUE(WaitForItem()) << Output();
    ServicesStarted();
    // The loss has to hit a system that is fully started, so the test insists on the running icon
    // first.
    ASSERT_TRUE(Eventually([&] { return client_->Property(item_, "IconName") == "zorlo-running"; }));
    session_->KillDisplay();
    EXPECT_EQ(node_.WaitExit(), 0) << Output();
    // The same code as for a stop chosen from the menu: a lost display leads to an orderly stop of
    // Core and an exit code of 0.
    EXPECT_TRUE(Has(node_.Record(), "signal 20003")) << node_.Record();
    EXPECT_TRUE(Has(Output(), "desktop: the display connection is lost")) << Output();
}

TEST_F(DesktopLauncher, TheIconComesBackWithTheTrayHost) {
    // While the host is away the indicator falls back to an XEmbed icon,
    // whose set-up once read past the end of GTK's icon-theme search path
    // list. The launcher gets lists that end at an inaccessible page, so such
    // a read ends it every time, not only when the heap happens to end there.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The address sanitizer refuses to start when another library is loaded ahead of its runtime,
    // as the preloaded guard is; this option turns that check off. It is appended, so options
    // already set stay in force.
    ScopedEnv order("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                        ":verify_asan_link_order=0");
    // Affects processes started from here on. The test program is already loaded and keeps its own
    // libraries.
    ScopedEnv guard("LD_PRELOAD", ZORLO_THEMEPATH_GUARD);
    StartLauncher();
    ASSERT_TRUE(WaitForItem(1)) << Output();
    doubles_->RestartWatcher();
    // The first registration is still in the list, so a count of 2 means the icon registered
    // again. WaitForItem then makes the newest one the current item, which the next line asks.
    ASSERT_TRUE(WaitForItem(2)) << Output() << doubles_->Items().size();
    EXPECT_TRUE(Eventually([&] { return !client_->Property(item_, "IconName").empty(); }));
    // The launcher heard "TaskbarCreated" and added its icon again.
    EXPECT_TRUE(Eventually([&] {
        const std::string out = Output();
        const size_t first = out.find("tray: NIM_ADD");
        // The second search starts one character after the first hit, so it can't find the same
        // line again.
        return first != std::string::npos && out.find("tray: NIM_ADD", first + 1) != std::string::npos;
    })) << Output();
}

TEST_F(DesktopLauncher, WithoutTheDesktopModuleTheLauncherRunsHeadless) {
    // A path below the node's own folder at which no module exists, so loading must fail.
    ScopedEnv removed("ZORLO_DESKTOP_MODULE", node_.root() + "/no-such-module.so");
    node_.WriteConfigured();
    ScopedEnv plan("ZORLO_TEST_CORE_PLAN", "exit=0x40010004");  // a stop without a message
    EXPECT_EQ(node_.Run(), 0) << Output();
    EXPECT_TRUE(Has(Output(), "going on without the desktop")) << Output();
    // The tray calls are still made and logged, although nothing is shown; the empty item list
    // below confirms that no icon reached the bus.
    EXPECT_TRUE(Has(Output(), "tray: NIM_ADD icon 102")) << Output();
    EXPECT_TRUE(doubles_->Items().empty());
}

// ---------------------------------------------------------------------------
// The system-tray fall-back: trayer is the only tray, no StatusNotifierItem
// watcher runs.

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// Each line of the tool's output is tried against both patterns and the one that fits fills its
// two fields. "  Geometry: 100x32" gives w = 100 and h = 32. If nothing fits, as for a window that
// has gone, the zeros remain and the callers' width checks reject it.
Rect WindowRect(const std::string& id) {
    Rect r;
    for (const std::string& line : CommandLines({"/usr/bin/xdotool", "getwindowgeometry", id})) {
        std::sscanf(line.c_str(), "  Position: %d,%d", &r.x, &r.y);
        std::sscanf(line.c_str(), "  Geometry: %dx%d", &r.w, &r.h);
    }
    return r;
}

// The root window's pixels in `area` (RGB, row by row), also kept as a PNG
// under build/test-artifacts.
std::vector<uint8_t> Screenshot(const std::string& display, const Rect& area,
                                const std::string& name) {
    std::vector<uint8_t> rgb;
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return rgb;
    // An image of the root window includes the windows lying on it, so it shows what is on the
    // screen, whoever drew it. The area must lie within the root, or the X server answers with an
    // error.
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), area.x, area.y,
                              static_cast<unsigned>(area.w), static_cast<unsigned>(area.h),
                              AllPlanes, ZPixmap);
    if (image != nullptr) {
        for (int y = 0; y < area.h; ++y) {
            for (int x = 0; x < area.w; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                // Takes the pixel as 0xRRGGBB, as on a 24-bit true-colour display: 0x28AA3C gives
                // 40, 170 and 60.
                rgb.push_back(static_cast<uint8_t>((p >> 16) & 0xFF));
                rgb.push_back(static_cast<uint8_t>((p >> 8) & 0xFF));
                rgb.push_back(static_cast<uint8_t>(p & 0xFF));
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(dpy);
    const std::string folder =
        std::filesystem::path(ZORLO_BIN_DIR).parent_path().string() + "/test-artifacts";
    std::filesystem::create_directories(folder);
    // The pixbuf does not copy the pixels but points into `rgb`, so it is saved and released
    // before the vector is returned. A row is width times 3 bytes, without padding.
    if (GdkPixbuf* png = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8,
                                                  area.w, area.h, area.w * 3, nullptr, nullptr)) {
        gdk_pixbuf_save(png, (folder + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
        g_object_unref(png);
    }
    return rgb;
}

// Pixels within a small distance of the colour (r, g, b).
int PixelsLike(const std::vector<uint8_t>& rgb, int r, int g, int b) {
    int n = 0;
    // Steps from pixel to pixel; the test on i + 2 keeps all three reads inside the data, also for
    // an empty picture.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        // Each channel must be less than 40 away, which takes in slight colour changes from
        // scaling. The bytes are promoted to int before the subtraction, so a negative difference
        // does not wrap.
        if (std::abs(rgb[i] - r) < 40 && std::abs(rgb[i + 1] - g) < 40 &&
            std::abs(rgb[i + 2] - b) < 40) {
            ++n;
        }
    }
    return n;
}

// The fill colours of the starting and the running icon.
constexpr int kStarting[] = {235, 160, 20};
// The two reds are 195 apart, far more than the tolerance of PixelsLike, so no pixel can count for
// both icons.
constexpr int kRunning[] = {40, 170, 60};

TEST(DesktopTray, TheIconSitsInTheSystemTrayWithItsMenu) {
    if (const std::string missing = DesktopSession::Missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    if (!std::filesystem::exists("/usr/bin/trayer")) GTEST_SKIP() << "trayer is not installed";
    // No bus doubles are made in this test: without a watcher and a notification server the
    // launcher has to use its fall-backs.
    LauncherNode node;
    DesktopSession session;
    ASSERT_TRUE(session.ok());
    TestChild trayer({"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                      "pixel", "--width", "100", "--heighttype", "pixel", "--height", "32"});
    // The panel must be up before the launcher starts, so that there is a tray to dock in.
    ASSERT_FALSE(WaitForWindow("^panel$").empty());
    node.WriteConfigured();
    ScopedEnv plan("ZORLO_TEST_CORE_PLAN", "wait");
    node.Start();

    // The starting icon is docked in the tray (its window has the tip for name).
    const std::string icon = WaitForWindow("^Zorlo Solo Edition is starting$");
    ASSERT_FALSE(icon.empty()) << node.Output();
    const Rect area = WindowRect(icon);
    // A docked window that was never given a real size would be tiny; the picture below needs an
    // area with content.
    ASSERT_GT(area.w, 8);
    std::vector<uint8_t> shot;
    // The window can exist before its icon is painted, so pictures are taken until enough pixels
    // fit. The last one stays in `shot` for the check that no running colour is in it.
    EXPECT_TRUE(Eventually([&] {
        shot = Screenshot(session.display(), area, "tray-starting");
        return PixelsLike(shot, kStarting[0], kStarting[1], kStarting[2]) > 20;
    })) << "no starting icon in the tray";
    EXPECT_EQ(PixelsLike(shot, kRunning[0], kRunning[1], kRunning[2]), 0);

    // A click opens the menu; its mnemonic chooses About, which shows its box.
    CommandLines({"/usr/bin/xdotool", "mousemove", std::to_string(area.x + area.w / 2),
                  std::to_string(area.y + area.h / 2), "click", "1"});
    std::string menu;
    // Several windows can bear the program's name, so width tells the menu apart: over 100 pixels.
    // The id remains in `menu` for the picture.
    EXPECT_TRUE(Eventually([&] {
        for (const std::string& id : CommandLines({"/usr/bin/xdotool", "search", "--onlyvisible",
                                                   "--name", "^zorlo$"})) {
            if (WindowRect(id).w > 100) menu = id;
        }
        return !menu.empty();
    })) << "no menu";
    if (!menu.empty()) {
        const std::vector<uint8_t> pixels = Screenshot(session.display(), WindowRect(menu), "tray-menu");
        EXPECT_FALSE(pixels.empty());
    }
    // Sent without a window, so the key goes wherever the keyboard is directed, here to the open
    // menu. The "a" is the mnemonic of "_About...".
    CommandLines({"/usr/bin/xdotool", "key", "a"});
    const std::string about = WaitForWindow("^About\\.\\.\\.$");
    ASSERT_FALSE(about.empty()) << node.Output();
    SendKey(about, "Return");

    // A middle click is the double-click: before the notice, the starting notice.
    CommandLines({"/usr/bin/xdotool", "mousemove", std::to_string(area.x + area.w / 2),
                  std::to_string(area.y + area.h / 2), "click", "2"});
    const std::string notice = WaitForWindow("^This window will close in");
    ASSERT_FALSE(notice.empty()) << node.Output();
    SendKey(notice, "Return");

    // After the notice the icon's pixels are the running icon's.
    ASSERT_EQ(HostBroadcastWindowMessage(kServicesStartedMessage, 0, 0), 0);
    EXPECT_TRUE(Eventually([&] {
        // Reuses the area measured at the start, which means the icon must have kept its place and
        // size.
        shot = Screenshot(session.display(), area, "tray-running");
        return PixelsLike(shot, kRunning[0], kRunning[1], kRunning[2]) > 20;
    })) << node.Output();
    EXPECT_EQ(PixelsLike(shot, kStarting[0], kStarting[1], kStarting[2]), 0);

    // Green, a left double-click starts the workstation (and opens no menu);
    // a middle click then is the double-click again, which raises it.
    const auto starts = [&] {
        // Counts in the output so far how often a start was logged. The value grows through the
        // test and is compared before and after the middle click.
        const std::string out = node.Output();
        int n = 0;
        for (size_t at = out.find("Launching Workstation"); at != std::string::npos;
             at = out.find("Launching Workstation", at + 1)) {
            ++n;
        }
        return n;
    };
    // Two clicks 60 ms apart, close enough to be taken as one double-click.
    CommandLines({"/usr/bin/xdotool", "mousemove", std::to_string(area.x + area.w / 2),
                  std::to_string(area.y + area.h / 2), "click", "--repeat", "2", "--delay", "60",
                  "1"});
    EXPECT_FALSE(WaitForWindow("^Zorlo Workstation$").empty()) << node.Output();
    // Waits until the workstation has its process, so that the count below is taken after the
    // start and the next click meets a running one.
    EXPECT_TRUE(node.WaitFor("pane: process")) << node.Output();
    EXPECT_EQ(starts(), 1) << node.Output();
    CommandLines({"/usr/bin/xdotool", "mousemove", std::to_string(area.x + area.w / 2),
                  std::to_string(area.y + area.h / 2), "click", "2"});
    // The middle click logs a start as well, so the count goes from 1 to 2.
    EXPECT_TRUE(Eventually([&] { return starts() == 2; })) << node.Output();
    for (const std::string& id : CommandLines({"/usr/bin/xdotool", "search", "--onlyvisible",
                                               "--name", "^zorlo$"})) {
        // The same width that identified the menu above: any wider window of that name now would
        // be a menu opened by one of the clicks.
        EXPECT_LE(WindowRect(id).w, 100) << "a menu opened";
    }
    node.process().Signal(SIGTERM);
    EXPECT_EQ(node.WaitExit(), 0) << node.Output();
    EXPECT_TRUE(Has(node.Output(), "desktop: no notification server; the balloon is only logged"));
    // GLib puts this mark on messages about broken preconditions; one such message anywhere in the
    // run fails the test.
    EXPECT_FALSE(Has(node.Output(), "-CRITICAL")) << node.Output();
}

// The applet's boxes are message dialogs on the desktop.
TEST(DesktopApplet, ActivationErrorIsADialogAnsweredByAKey) {
    if (const std::string missing = DesktopSession::Missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    DesktopSession session;
    ASSERT_TRUE(session.ok());
    TempRuntimeDir runtime;
    // Points to a program that does not exist, which is what brings up the activation error.
    ScopedEnv missingComponent("ZORLO_CONFIGURE_PROGRAM", runtime.path() + "/no-component");
    // Without scripted answers the box has to be answered on the screen.
    ScopedEnv noScript("ZORLO_DIALOG_ANSWERS", nullptr);
    TestChild host({std::string(ZORLO_BIN_DIR) + "/cplhost",
                    std::filesystem::path(ZORLO_BIN_DIR).parent_path().string() +
                        "/lib/libZorloConfigureCpl.so"});
    const std::string box = WaitForWindow("^ActiveX Activation Error$");
    ASSERT_FALSE(box.empty());
    // A result of -1 after 300 ms means the process has not ended.
    EXPECT_EQ(host.Wait(300), -1);  // the box waits for its answer
    SendKey(box, "Return");
    const int status = host.Wait(10000);
    // The exit code is defined only for a process that ended normally, so this is asserted before
    // the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The stand-ins' faces: the component's dialog and the workstation's window.
TEST(DesktopStandIns, ConfigurationDialogStoresOnOkAndNothingOnCancel) {
    if (const std::string missing = DesktopSession::Missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    DesktopSession session;
    ASSERT_TRUE(session.ok());
    TempRuntimeDir runtime;
    const std::string file = runtime.path() + "/settings.ini";
    ScopedEnv settings("ZORLO_SETTINGS_FILE", file);
    {
        // The stream's block ends before the dialog starts, so the text is flushed and the file
        // closed by then.
        std::ofstream out(file);
        out << "[HKEY_CURRENT_USER\\SOFTWARE\\Zorlo\\Solo Edition]\n\"Realm\"=\"1\"\n";
    }
    const std::string program = std::string(ZORLO_BIN_DIR) + "/zorloconfigure";
    // Turns a wait status into an exit code. Death by a signal gives -1, and so does a timeout:
    // Wait's -1 does not count as a normal exit.
    const auto exitCode = [](TestChild& child) {
        const int status = child.Wait(15000);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    // Cancel: nothing is written, exit 0.
    const std::string before = ReadTextFile(file);
    {
        // Its own block, so the first dialog's child object is gone before the second dialog is
        // started.
        TestChild dialog({program});
        const std::string id = WaitForWindow("^Zorlo Solo Edition configuration$");
        ASSERT_FALSE(id.empty());
        // Something is typed first, so that Escape has a change to discard; otherwise the
        // unchanged file would prove little.
        CommandLines({"/usr/bin/xdotool", "type", "--window", id, "/somewhere"});
        SendKey(id, "Escape");
        EXPECT_EQ(exitCode(dialog), 0);
    }
    EXPECT_EQ(ReadTextFile(file), before);

    // OK after typing into the first two values (in admin mode): stored, exit 1.
    TestChild dialog({program, "AdminMode=1"});
    const std::string id = WaitForWindow("^Zorlo Solo Edition configuration \\(admin mode\\)$");
    ASSERT_FALSE(id.empty());
    CommandLines({"/usr/bin/xdotool", "type", "--window", id, "/opt/zorlo"});
    SendKey(id, "Tab");
    // Selects the "1" already in the second field, so that the "7" replaces it and is not added to
    // it. The first field needs no such step, as the file holds no directory yet.
    SendKey(id, "ctrl+a");
    CommandLines({"/usr/bin/xdotool", "type", "--window", id, "7"});
    SendKey(id, "Return");
    EXPECT_EQ(exitCode(dialog), 1);
    // Read after the exit, when the dialog has finished writing.
    const std::string after = ReadTextFile(file);
    EXPECT_TRUE(Has(after, "\"Directory\"=\"/opt/zorlo\"")) << after;
    EXPECT_TRUE(Has(after, "\"Realm\"=\"7\"")) << after;
}

}  // namespace
