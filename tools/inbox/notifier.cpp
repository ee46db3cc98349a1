/*
 * Shows notifications through the org.freedesktop.Notifications service and opens a notification's
 * file when the user acts on it. Connect has to succeed first: it creates the Bus, subscribes to
 * the server's signals and starts the thread that dispatches them. Notify then makes a blocking
 * call on the caller's thread and files the returned id with its path in Bus::files. OnSignal
 * looks the id up on the bus thread, so the mutex guards that map between the two threads.
 */
#include "inbox/notifier.h"

#include <gio/gio.h>

#include <map>
#include <mutex>
#include <thread>

namespace inbox {

// The connection, and a thread of its own that hears the server's action signals: the program's own loop
// knows nothing of GLib.
struct Notifier::Bus {
  GDBusConnection* connection = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  guint subscription = 0;
  std::thread thread;
  std::mutex mutex;
  std::map<guint32, std::string> files;  // notification id -> the file its "open" action opens

  // The loop is stopped and the thread joined before anything is released, so OnSignal cannot be
  // running on that thread while the map, context and connection go away.
  ~Bus() {
    if (loop) {
      g_main_loop_quit(loop);
      thread.join();
      g_main_loop_unref(loop);
    }
    if (connection && subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
    if (context) g_main_context_unref(context);
    if (connection) g_object_unref(connection);
  }

  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant* parameters, gpointer self) {
    auto* bus = static_cast<Bus*>(self);
    guint32 id = 0;
    std::string file;
    // g_variant_get needs a format that fits the value, so the type is checked before unpacking.
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      const gchar* action = nullptr;
      // "&s" borrows the string from parameters: action is not freed and must not outlive them.
      g_variant_get(parameters, "(u&s)", &id, &action);
      std::lock_guard lock(bus->mutex);
      auto it = bus->files.find(id);
      if (it == bus->files.end() || (g_strcmp0(action, "open") != 0 && g_strcmp0(action, "default") != 0)) return;
      // Copied so that the lock ends with this block and the launch below does not hold up Notify.
      file = it->second;
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      std::lock_guard lock(bus->mutex);
      bus->files.erase(id);
      return;
    } else {
      return;
    }
    // Gives null for a path that is not absolute; nothing is opened then.
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (uri) {
      g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
      g_free(uri);
    }
  }
};

namespace {

// Consumes the error: the text is copied out before the GError is freed.
std::string Take(GError* e) {
  std::string text = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return text;
}

}  // namespace

Notifier::Notifier() = default;
// Defined here because unique_ptr can destroy a Bus just where the type is complete.
Notifier::~Notifier() = default;

bool Notifier::Connect(std::string* error) {
  GError* e = nullptr;
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!c) {
    *error = Take(e);
    return false;
  }
  bus_ = std::make_unique<Bus>();
  Bus* bus = bus_.get();
  bus->connection = c;
  bus->context = g_main_context_new();
  bus->loop = g_main_loop_new(bus->context, FALSE);
  // Signals are dispatched in the context that was the thread's default when subscribing.
  g_main_context_push_thread_default(bus->context);
  // The null member name lets both signals reach the one handler. It gets the raw Bus pointer, so
  // the Bus must outlive the subscription.
  bus->subscription = g_dbus_connection_signal_subscribe(
      c, "org.freedesktop.Notifications", "org.freedesktop.Notifications", nullptr, "/org/freedesktop/Notifications",
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Bus::OnSignal, bus, nullptr);
  g_main_context_pop_thread_default(bus->context);
  bus->thread = std::thread([bus] {
    g_main_context_push_thread_default(bus->context);
    g_main_loop_run(bus->loop);
    g_main_context_pop_thread_default(bus->context);
  });
  return true;
}

bool Notifier::Notify(const std::string& summary, const std::string& body, const std::string& image,
                      const std::string& file, std::string* error) {
  if (!bus_) {
    *error = "no session bus";
    return false;
  }
  gchar* escaped = g_markup_escape_text(body.c_str(), -1);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (!file.empty()) {
    // The list holds key and label pairs: "default" and "open", both labelled "Open". OnSignal
    // accepts either key.
    for (const char* a : {"default", "Open", "open", "Open"}) g_variant_builder_add(&actions, "s", a);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("orva"));
  g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("transfer.complete"));
  if (!image.empty()) g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(image.c_str()));
  // Consumes both builders and copies the strings, so escaped can be freed at once. The 0 asks for
  // a new notification instead of replacing one; -1 leaves the expiry to the server.
  GVariant* args = g_variant_new("(susssasa{sv}i)", "orva-inbox", 0u, "orva", summary.c_str(), escaped, &actions,
                                 &hints, -1);
  g_free(escaped);
  GError* e = nullptr;
  // Bounded: a stuck notification server must not hold up the next fax.
  GVariant* reply = g_dbus_connection_call_sync(bus_->connection, "org.freedesktop.Notifications",
                                                "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                                nullptr, &e);
  if (!reply) {
    *error = Take(e);
    return false;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  if (!file.empty()) {
    std::lock_guard lock(bus_->mutex);
    // The map is ordered by id, so the trimming below drops the smallest ids first: entry 101
    // pushes one out.
    bus_->files[id] = file;
    // A server that never says a notification closed must not make the map grow for ever.
    while (bus_->files.size() > 100) bus_->files.erase(bus_->files.begin());
  }
  return true;
}

}  // namespace inbox
