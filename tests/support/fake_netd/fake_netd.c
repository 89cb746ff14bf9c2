/* A stand-in for the system's network daemons on a test bus: it answers
 * property reads and method calls from a table the test fills line by line
 * on standard input, owns and drops bus names on request, and can leave a
 * call unanswered.
 *
 *   fake_netd <bus address>
 *   own NAME | release NAME
 *   prop PATH IFACE NAME VALUE       set, and signal PropertiesChanged
 *   quietprop PATH IFACE NAME VALUE  set without a signal
 *   delprop PATH IFACE NAME
 *   method PATH IFACE NAME VALUE     the reply body (a tuple)
 *   hang PATH IFACE NAME             that property or method never answers
 *   clear | quit
 * VALUE is GVariant text. Every line is answered "ok" or "err <why>". */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

/* Main reads commands from standard input and changes three tables through run, while GDBus calls
   filter on its worker thread. filter passes each incoming method call to answer, which builds the
   reply from those tables. The two threads meet there, so lock guards all table access once the
   filter is in place. Entries share the key form of key_of, and an entry in hangs leaves a
   matching property Get or method call without a reply. */
static GMutex lock;
static GHashTable *props;   /* "path|iface|name" -> GVariant */
static GHashTable *methods; /* "path|iface|name" -> GVariant */
static GHashTable *hangs;   /* "path|iface|name" -> 1 */
static GDBusConnection *bus;

static char *key_of(const char *path, const char *iface, const char *name) {
  return g_strdup_printf("%s|%s|%s", path, iface, name);
}

static void reply_error(GDBusMessage *call, const char *name, const char *text) {
  GDBusMessage *reply = g_dbus_message_new_method_error_literal(call, name, text);
  g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, NULL, NULL);
  g_object_unref(reply);
}

/* Setting the body takes over a fresh floating variant or adds a reference to one that a table
   owns, so callers free neither. */
static void reply_body(GDBusMessage *call, GVariant *body) {
  GDBusMessage *reply = g_dbus_message_new_method_reply(call);
  g_dbus_message_set_body(reply, body);
  g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, NULL, NULL);
  g_object_unref(reply);
}

/* Keeps lock from lookup until the reply is queued, because value and body are borrowed from the
   tables and a command running meanwhile could free them. */
static void answer(GDBusMessage *call) {
  const char *path = g_dbus_message_get_path(call);
  const char *iface = g_dbus_message_get_interface(call);
  const char *member = g_dbus_message_get_member(call);
  GVariant *args = g_dbus_message_get_body(call);
  if (!path || !member) return;
  if (!iface) iface = "";
  g_mutex_lock(&lock);
  if (strcmp(iface, "org.freedesktop.DBus.Properties") == 0 && strcmp(member, "Get") == 0 && args &&
      g_variant_is_of_type(args, G_VARIANT_TYPE("(ss)"))) {
    const char *want_iface, *want_name;
    g_variant_get(args, "(&s&s)", &want_iface, &want_name);
    char *key = key_of(path, want_iface, want_name);
    GVariant *value = g_hash_table_lookup(props, key);
    gboolean hang = g_hash_table_contains(hangs, key);
    g_free(key);
    /* The empty branch is the hang itself: filter still consumes the call, so the caller hears
       nothing and waits until its own timeout. */
    if (hang) {
    } else if (value) {
      reply_body(call, g_variant_new("(v)", value));
    } else {
      reply_error(call, "org.freedesktop.DBus.Error.UnknownProperty", "no such property");
    }
  } else if (strcmp(iface, "org.freedesktop.DBus.Properties") == 0 && strcmp(member, "GetAll") == 0 && args &&
             g_variant_is_of_type(args, G_VARIANT_TYPE("(s)"))) {
    const char *want_iface;
    g_variant_get(args, "(&s)", &want_iface);
    /* The closing bar keeps interface a.b from matching a.bc, and the prefix length is what gets
       cut from the key: /d|a.b|State yields State. With no match the reply is an empty dictionary,
       not an error; hangs is not consulted. */
    char *prefix = g_strdup_printf("%s|%s|", path, want_iface);
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
    GHashTableIter it;
    gpointer k, v;
    g_hash_table_iter_init(&it, props);
    while (g_hash_table_iter_next(&it, &k, &v))
      if (g_str_has_prefix(k, prefix)) g_variant_builder_add(&all, "{sv}", (const char *)k + strlen(prefix), v);
    g_free(prefix);
    reply_body(call, g_variant_new("(a{sv})", &all));
  } else {
    char *key = key_of(path, iface, member);
    GVariant *body = g_hash_table_lookup(methods, key);
    gboolean hang = g_hash_table_contains(hangs, key);
    g_free(key);
    if (hang) {
    } else if (body) {
      reply_body(call, body);
    } else {
      reply_error(call, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    }
  }
  g_mutex_unlock(&lock);
}

static GDBusMessage *filter(GDBusConnection *connection, GDBusMessage *message, gboolean incoming,
                            gpointer data) {
  (void)connection;
  (void)data;
  /* Outgoing messages come through here too, the replies of answer among them, and incoming
     returns must pass or name_call would not get its result. Returning NULL marks the call as
     handled, so GDBus adds no reply of its own. */
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  answer(message);
  g_object_unref(message);
  return NULL;
}

/* Call it without holding lock: the bus's reply arrives on the worker thread, which may be waiting
   for lock in answer, and the call would then run into its 5000 ms limit. A failed call or any
   code but 1 gives FALSE. */
static gboolean name_call(const char *method, const char *name) {
  GVariant *args = strcmp(method, "RequestName") == 0 ? g_variant_new("(su)", name, 4u) : g_variant_new("(s)", name);
  GError *error = NULL;
  GVariant *result = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", method, args, G_VARIANT_TYPE("(u)"),
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &error);
  if (!result) {
    g_error_free(error);
    return FALSE;
  }
  guint32 code;
  g_variant_get(result, "(u)", &code);
  g_variant_unref(result);
  return code == 1;
}

/* Splits off the next blank-separated word of *rest. */
static char *word(char **rest) {
  while (**rest == ' ') ++*rest;
  if (!**rest) return NULL;
  char *start = *rest;
  while (**rest && **rest != ' ') ++*rest;
  /* Ends the word inside the caller's buffer and steps past the blank. At the end of the line
     *rest stays on the terminator, so the next call returns NULL. */
  if (**rest) *(*rest)++ = '\0';
  return start;
}

static const char *run(char *line) {
  char *rest = line;
  char *verb = word(&rest);
  if (!verb) return "err empty";
  if (strcmp(verb, "own") == 0 || strcmp(verb, "release") == 0) {
    char *name = word(&rest);
    if (!name) return "err name";
    if (strcmp(verb, "own") == 0) return name_call("RequestName", name) ? "ok" : "err not owned";
    name_call("ReleaseName", name);
    return "ok";
  }
  if (strcmp(verb, "clear") == 0) {
    g_mutex_lock(&lock);
    g_hash_table_remove_all(props);
    g_hash_table_remove_all(methods);
    g_hash_table_remove_all(hangs);
    g_mutex_unlock(&lock);
    return "ok";
  }
  /* Declarators are initialised left to right, so the words land in this order, and rest is left
     at the VALUE text with its inner blanks intact. */
  char *path = word(&rest), *iface = word(&rest), *name = word(&rest);
  if (!path || !iface || !name) return "err arguments";
  char *key = key_of(path, iface, name);
  /* Neither verb takes a value, so both finish before the parse. A hang lasts until clear; delprop
     does not lift it. */
  if (strcmp(verb, "delprop") == 0 || strcmp(verb, "hang") == 0) {
    g_mutex_lock(&lock);
    if (verb[0] == 'd')
      g_hash_table_remove(props, key);
    else
      g_hash_table_add(hangs, g_strdup(key));
    g_mutex_unlock(&lock);
    g_free(key);
    return "ok";
  }
  GError *error = NULL;
  /* No expected type is passed, so the text must carry it: 5 parses as int32, uint32 5 as uint32. */
  GVariant *value = g_variant_parse(NULL, rest, NULL, NULL, &error);
  if (!value) {
    g_error_free(error);
    g_free(key);
    return "err value";
  }
  g_variant_ref_sink(value);
  const gboolean is_prop = strcmp(verb, "prop") == 0 || strcmp(verb, "quietprop") == 0;
  if (!is_prop && strcmp(verb, "method") != 0) {
    g_variant_unref(value);
    g_free(key);
    return "err verb";
  }
  g_mutex_lock(&lock);
  /* The table takes over key and gets its own reference to value, which the signal below still
     needs after lock is released. */
  g_hash_table_insert(is_prop ? props : methods, key, g_variant_ref(value));
  g_mutex_unlock(&lock);
  if (strcmp(verb, "prop") == 0) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", name, value);
    /* Sent after the table has changed, so a listener that reads on the signal gets the new value.
       The NULL gives an empty list of invalidated names, and the flush sends the signal out before
       ok is printed. */
    g_dbus_connection_emit_signal(bus, NULL, path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", iface, &changed, NULL), NULL);
    g_dbus_connection_flush_sync(bus, NULL, NULL);
  }
  g_variant_unref(value);
  return "ok";
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: fake_netd <bus address>\n");
    return 2;
  }
  GError *error = NULL;
  bus = g_dbus_connection_new_for_address_sync(
      argv[1], G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION, NULL,
      NULL, &error);
  if (!bus) {
    fprintf(stderr, "fake_netd: %s\n", error->message);
    return 1;
  }
  /* The tables must exist before the filter is added, since calls can reach answer on the worker
     thread from then on. */
  props = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, (GDestroyNotify)g_variant_unref);
  methods = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, (GDestroyNotify)g_variant_unref);
  hangs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  g_dbus_connection_add_filter(bus, filter, NULL, NULL);
  /* Into a pipe, stdout would be fully buffered and the test would wait in vain for ready and the
     answers. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("ready\n");
  char line[8192];
  /* End of input stops the fake just as quit does, and neither prints an answer. A command with
     its newline must fit in 8191 bytes. */
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\n")] = '\0';
    if (strcmp(line, "quit") == 0) break;
    printf("%s\n", run(line));
  }
  g_dbus_connection_flush_sync(bus, NULL, NULL);
  return 0;
}
