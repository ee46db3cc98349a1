// A stand-in desktop notification service for the whole-program tests: it owns org.freedesktop.Notifications
// on the session bus, prints each Notify call as one line, and runs one program (given after --run) once the
// name is owned, passing SIGTERM and SIGINT on to it. It ends with the program's exit status.
//
//   dbus-run-session -- orva-notify-stub --run PROGRAM [ARG ...]
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

namespace {

// Everything runs from callbacks on one GLib main loop, which share the globals below. OnBus
// exports the object described by this XML, OnNameAcquired then starts the program, OnCall answers
// its D-Bus calls, and OnChildEnded stores the exit status and stops the loop. The argument types
// here must match the format strings in OnCall, because GDBus checks calls and replies against
// them.
const char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

GMainLoop* g_loop = nullptr;
char** g_argv = nullptr;
GPid g_child = 0;
// Stays 1 when the loop stops before a program has ended, as after a failed start or a lost name.
int g_status = 1;
guint g_lastId = 0;

void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* call, gpointer) {
  if (std::strcmp(method, "Notify") == 0) {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    GVariant* hints;
    gint32 timeout;
    // The & strings point into params and are not freed; the actions iterator and the hints
    // reference belong to this function and are released below.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    const gchar* image = "";
    // Without a string image-path hint, image keeps its empty default.
    g_variant_lookup(hints, "image-path", "&s", &image);
    // One line per notification; the body's line breaks are shown as " | ".
    gchar** lines = g_strsplit(body, "\n", -1);
    gchar* flat = g_strjoinv(" | ", lines);
    std::printf("notify app=%s summary=%s body=%s image=%s\n", app, summary, flat, image);
    // Output sent to a file is block-buffered, so a test polling that file would otherwise see the
    // line late.
    std::fflush(stdout);
    g_free(flat);
    g_strfreev(lines);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    // Ids start at 1, since the notification specification does not allow 0.
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", ++g_lastId));
  } else if (std::strcmp(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else {
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "notify-stub", "orva", "1", "1.2"));
  }
}

void OnChildEnded(GPid pid, gint status, gpointer) {
  // A program killed by a signal gives 128 plus its number, as in a shell: SIGTERM (15) becomes
  // 143.
  g_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  g_spawn_close_pid(pid);
  // Cleared so that PassOn cannot signal a pid the system may have reused.
  g_child = 0;
  g_main_loop_quit(g_loop);
}

void OnNameAcquired(GDBusConnection*, const gchar*, gpointer) {
  GError* e = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status for the child watch to collect.
  if (!g_spawn_async(nullptr, g_argv, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                              G_SPAWN_CHILD_INHERITS_STDIN),
                     nullptr, nullptr, &g_child, &e)) {
    std::fprintf(stderr, "notify-stub: %s\n", e->message);
    g_error_free(e);
    g_main_loop_quit(g_loop);
    return;
  }
  // The inbox_road test reads the pid from this line to send SIGTERM straight to the program, so
  // its wording must stay in step.
  std::printf("notify-stub: running %s (pid %d)\n", g_argv[0], static_cast<int>(g_child));
  std::fflush(stdout);
  g_child_watch_add(g_child, OnChildEnded, nullptr);
}

void OnNameLost(GDBusConnection*, const gchar* name, gpointer) {
  std::fprintf(stderr, "notify-stub: cannot own %s\n", name);
  g_main_loop_quit(g_loop);
}

gboolean PassOn(gpointer sig) {
  // A signal that arrives while no program runs is dropped.
  if (g_child) ::kill(g_child, GPOINTER_TO_INT(sig));
  return G_SOURCE_CONTINUE;
}

// Called before the name is requested, so the object already answers when clients see the name.
void OnBus(GDBusConnection* c, const gchar*, gpointer data) {
  static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
  g_dbus_connection_register_object(c, "/org/freedesktop/Notifications",
                                    static_cast<GDBusNodeInfo*>(data)->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "--run") != 0) {
    std::fprintf(stderr, "usage: orva-notify-stub --run PROGRAM [ARG ...]\n");
    return 2;
  }
  g_argv = argv + 2;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, PassOn, GINT_TO_POINTER(SIGTERM));
  g_unix_signal_add(SIGINT, PassOn, GINT_TO_POINTER(SIGINT));
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                     OnBus, OnNameAcquired, OnNameLost, node, nullptr);
  g_main_loop_run(g_loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(g_loop);
  // OnBus receives node as its user data, so it is released only after the loop has ended and the
  // name is given up.
  g_dbus_node_info_unref(node);
  return g_status;
}
