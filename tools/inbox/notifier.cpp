/*
 * Sends desktop notifications over the D-Bus session bus through GLib. Connect must have succeeded
 * first: it stores the connection in Bus, and until then Notify returns false with a reason. Both
 * calls block the calling thread until they have a result.
 */
#include "inbox/notifier.h"

#include <gio/gio.h>

namespace inbox {

struct Notifier::Bus {
  GDBusConnection* connection = nullptr;
  ~Bus() {
    if (connection) g_object_unref(connection);
  }
};

namespace {

// Consumes the error: the text is copied before the GError is freed, so the caller must not use it
// again.
std::string Take(GError* e) {
  std::string text = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return text;
}

}  // namespace

// Defined here and not in the header because unique_ptr needs the complete Bus to destroy it.
Notifier::Notifier() = default;
Notifier::~Notifier() = default;

bool Notifier::Connect(std::string* error) {
  GError* e = nullptr;
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!c) {
    *error = Take(e);
    return false;
  }
  bus_ = std::make_unique<Bus>();
  bus_->connection = c;
  return true;
}

bool Notifier::Notify(const std::string& summary, const std::string& body, const std::string& image,
                      std::string* error) {
  if (!bus_) {
    *error = "no session bus";
    return false;
  }
  gchar* escaped = g_markup_escape_text(body.c_str(), -1);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("orva"));
  g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("transfer.complete"));
  if (!image.empty()) g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(image.c_str()));
  // Id 0 asks for a new notification, the null builder gives an empty list of actions and -1
  // leaves the display time to the server. The strings are copied into the variant, so escaped can
  // be freed next.
  GVariant* args = g_variant_new("(susssasa{sv}i)", "orva-inbox", 0u, "orva", summary.c_str(), escaped, nullptr,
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
  g_variant_unref(reply);
  return true;
}

}  // namespace inbox
