/* A desktop's notification server for the window tests: owns
 * org.freedesktop.Notifications on the session bus, writes each Notify call
 * to standard output as one JSON line, and on a line "click ID" read from
 * standard input sends ActionInvoked(ID, "default"), as a click on the
 * notification does. Prints "ready" once it owns the name. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gio/gio.h>

/* Notify's arguments are app name, replaced id, icon, summary, body, actions, hints and timeout,
   and it answers the notification id. Both signals are declared so that clients can subscribe to
   them. */
static const char introspection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s'/><arg type='u'/><arg type='s'/><arg type='s'/><arg type='s'/>"
    "<arg type='as'/><arg type='a{sv}'/><arg type='i'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

/* Global so that on_input can emit signals on the same connection that owns the name. */
static GDBusConnection* bus;
/* The last id handed out; new notifications take the next one, so the first is 1. */
static guint32 last_id;

/* UTF-8 passes through; quotes, backslashes and control characters are escaped. */
static void print_json_string(const char* text) {
  putchar('"');
  for (const unsigned char* c = (const unsigned char*)text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') printf("\\%c", *c);
    else if (*c < 0x20) printf("\\u%04x", *c);
    else putchar(*c);
  }
  putchar('"');
}

static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                    const gchar* interface, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)data;
  /* Advertises body and actions support. */
  if (strcmp(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"body", "actions", NULL};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (strcmp(method, "GetServerInformation") == 0) {
    /* Fixed server details, whatever the caller. */
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "klarvo", "1", "1.2"));
  } else if (strcmp(method, "CloseNotification") == 0) {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    /* The close is logged as its own JSON line; no NotificationClosed signal is sent back. */
    printf("{\"closed\":%u}\n", id);
    fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, NULL);
  } else if (strcmp(method, "Notify") == 0) {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces = 0;
    GVariant* actions = NULL;
    /* Hints and timeout are skipped with NULL. The actions array is taken as a new reference and
       released after printing. */
    g_variant_get(parameters, "(&su&s&s&s@asa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                  NULL, NULL);
    /* A nonzero replaced id is kept, otherwise a fresh one is drawn. For example, the first new
       notification gets 1, a second gets 2, and one replacing 1 prints id 1 again without
       advancing the counter. */
    guint32 id = replaces != 0 ? replaces : ++last_id;
    printf("{\"id\":%u,\"app\":", id);
    print_json_string(app);
    printf(",\"icon\":");
    print_json_string(icon);
    printf(",\"summary\":");
    print_json_string(summary);
    printf(",\"body\":");
    print_json_string(body);
    printf(",\"actions\":[");
    GVariantIter iter;
    const gchar* action;
    g_variant_iter_init(&iter, actions);
    /* Actions are printed in the order sent, as one flat list. */
    for (int i = 0; g_variant_iter_next(&iter, "&s", &action); ++i) {
      if (i > 0) printf(",");
      print_json_string(action);
    }
    printf("]}\n");
    fflush(stdout);
    g_variant_unref(actions);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  }
}

static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)condition, (void)data;
  gchar* line = NULL;
  /* End of input or a read error exits the server, so closing its standard input stops it. */
  if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) exit(0);
  guint32 id = 0;
  /* Lines that do not match are ignored, and the id is not checked against those handed out. */
  if (sscanf(line, "click %u", &id) == 1) {
    g_dbus_connection_emit_signal(bus, NULL, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), NULL);
    /* Flushed at once so the signal has been written before the next input line is handled. */
    g_dbus_connection_flush_sync(bus, NULL, NULL);
  }
  g_free(line);
  /* The watch stays installed for further lines. */
  return G_SOURCE_CONTINUE;
}

static void on_name(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection, (void)name, (void)data;
  /* Printed only after the name is owned, so a waiting test knows Notify calls will arrive here. */
  printf("ready\n");
  fflush(stdout);
}

int main(void) {
  GError* error = NULL;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (bus == NULL) {
    fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, NULL);
  static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                    NULL, NULL, NULL);
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_name,
                               NULL, NULL, NULL);
  /* Hang-up is watched too, so the end of input reaches on_input, which exits. */
  g_io_add_watch(g_io_channel_unix_new(0), G_IO_IN | G_IO_HUP, on_input, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
