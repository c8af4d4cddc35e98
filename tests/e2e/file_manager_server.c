/* A desktop's ways to show a file in its folder, for the window tests: with
 * the argument "portal" it owns org.freedesktop.portal.Desktop and answers
 * OpenURI.OpenDirectory, with "file-manager" it owns
 * org.freedesktop.FileManager1 and answers ShowItems. Each call goes to
 * standard output as one JSON line: {"portal":"<path of the descriptor>"}
 * or {"showItems":["<uri>", ...]}. Prints "ready" once it owns the name. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

/* OpenDirectory takes a string, a descriptor handle and an options dictionary, and answers an
   object path; the version property is served by on_get. */
static const char portal_xml[] =
    "<node><interface name='org.freedesktop.portal.OpenURI'>"
    "<method name='OpenDirectory'><arg type='s' direction='in'/><arg type='h' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<property name='version' type='u' access='read'/>"
    "</interface></node>";

/* ShowFolders is declared beside ShowItems and is logged under its own key by the same handler. */
static const char file_manager_xml[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

/* Quotes and backslashes get a backslash, control bytes become numeric escapes, and every other
   byte, UTF-8 included, passes through unchanged. */
static void print_json_string(const char* text) {
  putchar('"');
  for (const unsigned char* c = (const unsigned char*)text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') printf("\\%c", *c);
    else if (*c < 0x20) printf("\\u%04x", *c);
    else putchar(*c);
  }
  putchar('"');
}

static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)data;
  if (strcmp(method, "OpenDirectory") == 0) {
    gint32 handle = -1;
    /* The handle is an index into the message's descriptor list, not a descriptor itself. */
    g_variant_get(parameters, "(&sh@a{sv})", NULL, &handle, NULL);
    GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
    /* Without a list fd stays -1, and the printed path is empty. */
    int fd = fds != NULL ? g_unix_fd_list_get(fds, handle, NULL) : -1;
    char link[64];
    char target[4096] = "";
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    /* The descriptor's /proc link names the file it refers to; one byte is kept back for the
       terminator. A failed readlink returns -1, so the string ends at index 0 and prints as empty. */
    ssize_t length = fd >= 0 ? readlink(link, target, sizeof target - 1) : -1;
    target[length > 0 ? length : 0] = '\0';
    /* The descriptor taken from the list belongs to this process and is closed once read. */
    if (fd >= 0) close(fd);
    printf("{\"portal\":");
    print_json_string(target);
    printf("}\n");
    /* Flushed per line so a reading test sees each call when it happens, not when the buffer
       fills. */
    fflush(stdout);
    /* Answers a fixed request path; no Response signal follows. */
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1"));
  } else if (strcmp(method, "ShowItems") == 0 || strcmp(method, "ShowFolders") == 0) {
    GVariantIter* uris = NULL;
    const gchar* uri;
    /* The second argument is skipped by passing NULL; the string iterator is allocated by the call
       and freed below. */
    g_variant_get(parameters, "(as&s)", &uris, NULL);
    printf("{\"%s\":[", strcmp(method, "ShowItems") == 0 ? "showItems" : "showFolders");
    for (int i = 0; g_variant_iter_next(uris, "&s", &uri); ++i) {
      if (i > 0) printf(",");
      print_json_string(uri);
    }
    printf("]}\n");
    fflush(stdout);
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, NULL);
  }
}

static GVariant* on_get(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
                        const gchar* property, GError** error, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)property, (void)error, (void)data;
  /* The only declared property is version, and any read answers 4. */
  return g_variant_new_uint32(4);
}

static void on_name(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection, (void)name, (void)data;
  /* Printed only after the name is owned, so a test waiting for this line knows that calls will
     reach this process. */
  printf("ready\n");
  fflush(stdout);
}

int main(int argc, char** argv) {
  const int portal = argc > 1 && strcmp(argv[1], "portal") == 0;
  /* Any first argument other than the two modes, or none at all, is a usage error with exit status
     2. */
  if (argc < 2 || (!portal && strcmp(argv[1], "file-manager") != 0)) {
    fprintf(stderr, "usage: file_manager_server portal|file-manager\n");
    return 2;
  }
  GError* error = NULL;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (bus == NULL) {
    fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(portal ? portal_xml : file_manager_xml, NULL);
  static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};
  g_dbus_connection_register_object(bus, portal ? "/org/freedesktop/portal/desktop" : "/org/freedesktop/FileManager1",
                                    node->interfaces[0], &vtable, NULL, NULL, NULL);
  g_bus_own_name_on_connection(bus, portal ? "org.freedesktop.portal.Desktop" : "org.freedesktop.FileManager1",
                               G_BUS_NAME_OWNER_FLAGS_NONE, on_name, NULL, NULL, NULL);
  /* The loop never quits on its own; the process runs until it is ended from outside. */
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
