/* The name of the Wi-Fi network this machine is on, for the client's
 * "wifi_ssid" channel. Each "getSsid" runs in a worker of its own and asks
 * NetworkManager, iwd and ConnMan on the system bus, then nmcli; the first
 * non-empty name wins, and every failure answers null. */
#include "wavelabel.h"

#include <errno.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/* One bus call's time-out, and the whole budget of the nmcli child: a hung
 * child would otherwise hold the client's one outstanding read for ever. */
#define CALL_TIMEOUT_MS 1000
/* In microseconds, to be added directly to g_get_monotonic_time. */
#define NMCLI_BUDGET_US (2 * G_USEC_PER_SEC)
/* Caps what run_bounded collects in memory. Output beyond it is treated as a failure, not cut
   short. */
#define NMCLI_MAX_OUTPUT 65536
/* 802.11 names are at most 32 bytes; anything longer is not a name. */
#define SSID_MAX_BYTES 32

/* Carries no state of its own. An instance serves as the counted user data of the channel handler. */
struct _Wavelabel {
  GObject parent_instance;
};

/* Generates wavelabel_get_type and the wavelabel_parent_class pointer that dispose chains up
   through. */
G_DEFINE_TYPE(Wavelabel, wavelabel, G_TYPE_OBJECT)

static const QvHostApi *host;

static void wavelabel_dispose(GObject *object) { G_OBJECT_CLASS(wavelabel_parent_class)->dispose(object); }

static void wavelabel_class_init(WavelabelClass *klass) { G_OBJECT_CLASS(klass)->dispose = wavelabel_dispose; }

static void wavelabel_init(Wavelabel *self) { (void)self; }

/* Properties are read one by one with the call time-out: a cache filled at
 * proxy creation would wait the bus default (25 s) on a service that never
 * answers. */
static GDBusProxy *new_proxy(const char *name, const char *path, const char *interface) {
  /* With auto-start off, asking does not launch a network service that is not running. A proxy for
     such a name can still be created, and the calls made on it then fail, so callers must check
     both. */
  GError *error = NULL;
  GDBusProxy *proxy = g_dbus_proxy_new_for_bus_sync(
      G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS | G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                             G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START,
      NULL, name, path, interface, NULL, &error);
  g_clear_error(&error);
  return proxy;
}

/* Returns a reference the caller must release, from the cache or from the bus alike, or NULL on
   failure. */
static GVariant *get_dbus_property(GDBusProxy *proxy, const char *interface, const char *property) {
  GVariant *cached = g_dbus_proxy_get_cached_property(proxy, property);
  if (cached) return cached;
  GError *error = NULL;
  /* A method name with dots is split into interface and method, so this reaches the standard
     Properties interface although the proxy was made for another one. */
  GVariant *answer = g_dbus_proxy_call_sync(proxy, "org.freedesktop.DBus.Properties.Get",
                                            g_variant_new("(ss)", interface, property), G_DBUS_CALL_FLAGS_NONE,
                                            CALL_TIMEOUT_MS, NULL, &error);
  if (!answer) {
    g_clear_error(&error);
    return NULL;
  }
  GVariant *value = NULL;
  /* Unpacking "(v)" gives value a reference of its own, so it outlives the answer released below.
     An answer of another shape leaves it NULL. */
  if (g_variant_is_of_type(answer, G_VARIANT_TYPE("(v)"))) g_variant_get(answer, "(v)", &value);
  g_variant_unref(answer);
  return value;
}

/* Calls a method without arguments. The type check matters because callers unpack the answer with
   a fixed format string, and g_variant_get requires the value to match it. */
static GVariant *call(GDBusProxy *proxy, const char *method, const char *answer_type) {
  GError *error = NULL;
  GVariant *answer =
      g_dbus_proxy_call_sync(proxy, method, NULL, G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, NULL, &error);
  g_clear_error(&error);
  if (answer && !g_variant_is_of_type(answer, G_VARIANT_TYPE(answer_type))) {
    g_variant_unref(answer);
    return NULL;
  }
  return answer;
}

/* A property that cannot be read or has another type counts as not equal, so a failing service
   looks like a device that does not match. */
static gboolean uint_property_is(GDBusProxy *proxy, const char *interface, const char *property, guint32 want) {
  GVariant *value = get_dbus_property(proxy, interface, property);
  gboolean ok = value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(value) == want;
  if (value) g_variant_unref(value);
  return ok;
}

/* The result is a copy that outlives the variant, and the caller frees it with g_free. */
static char *text_property(GDBusProxy *proxy, const char *interface, const char *property) {
  GVariant *value = get_dbus_property(proxy, interface, property);
  char *text = NULL;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) text = g_variant_dup_string(value, NULL);
  if (value) g_variant_unref(value);
  return text;
}

static char *path_property(GDBusProxy *proxy, const char *interface, const char *property) {
  GVariant *value = get_dbus_property(proxy, interface, property);
  char *path = NULL;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) path = g_variant_dup_string(value, NULL);
  if (value) g_variant_unref(value);
  /* The bus has no null path, so "/" stands for "no object". It becomes NULL here, which spares
     the caller a look-up on the root. */
  if (path && strcmp(path, "/") == 0) g_clear_pointer(&path, g_free);
  return path;
}

static char *access_point_ssid(const char *ap_path) {
  GDBusProxy *ap = new_proxy("org.freedesktop.NetworkManager", ap_path, "org.freedesktop.NetworkManager.AccessPoint");
  if (!ap) return NULL;
  GVariant *value = get_dbus_property(ap, "org.freedesktop.NetworkManager.AccessPoint", "Ssid");
  g_object_unref(ap);
  if (!value) return NULL;
  char *name = NULL;
  /* The name arrives as a byte array, not a D-Bus string, because it need not be valid UTF-8. */
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) {
    gsize length = 0;
    /* The bytes are not terminated and belong to value. They are therefore copied by length,
       before value is released below. Lengths of 0 and 33 both leave name NULL, and bytes that are
       not valid UTF-8 are replaced so the client still gets readable text. */
    const char *bytes = g_variant_get_fixed_array(value, &length, 1);
    if (length > 0 && length <= SSID_MAX_BYTES)
      name = g_utf8_validate_len(bytes, length, NULL) ? g_strndup(bytes, length)
                                                       : g_utf8_make_valid(bytes, (gssize)length);
  }
  g_variant_unref(value);
  return name;
}

/* Goes from the device list to a matching device, from there to its active access point, and then
   to that access point's name. A device that fails at one of these steps is skipped and the next
   one tried. */
static char *from_network_manager(void) {
  GDBusProxy *nm = new_proxy("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                             "org.freedesktop.NetworkManager");
  if (!nm) return NULL;
  GVariant *devices = call(nm, "GetDevices", "(ao)");
  g_object_unref(nm);
  if (!devices) return NULL;
  char *name = NULL;
  GVariantIter *paths;
  const char *path;
  g_variant_get(devices, "(ao)", &paths);
  /* "&o" lends a pointer into devices, so path is not freed and devices must stay alive until the
     loop is over. */
  while (!name && g_variant_iter_next(paths, "&o", &path)) {
    GDBusProxy *device = new_proxy("org.freedesktop.NetworkManager", path, "org.freedesktop.NetworkManager.Device");
    if (!device) continue;
    /* The second property is read only if the first matches, which saves a bus call of up to a
       second on other kinds of device. */
    gboolean wifi = uint_property_is(device, "org.freedesktop.NetworkManager.Device", "DeviceType", 2) &&
                    uint_property_is(device, "org.freedesktop.NetworkManager.Device", "State", 100);
    g_object_unref(device);
    if (!wifi) continue;
    /* A proxy is bound to one interface, so the same object path needs a second one here. */
    GDBusProxy *wireless =
        new_proxy("org.freedesktop.NetworkManager", path, "org.freedesktop.NetworkManager.Device.Wireless");
    if (!wireless) continue;
    char *ap_path = path_property(wireless, "org.freedesktop.NetworkManager.Device.Wireless", "ActiveAccessPoint");
    g_object_unref(wireless);
    if (!ap_path) continue;
    name = access_point_ssid(ap_path);
    g_free(ap_path);
    if (name && !*name) g_clear_pointer(&name, g_free);
  }
  g_variant_iter_free(paths);
  g_variant_unref(devices);
  return name;
}

static char *iwd_network_name(const char *network_path) {
  GDBusProxy *network = new_proxy("net.connman.iwd", network_path, "net.connman.iwd.Network");
  if (!network) return NULL;
  char *name = text_property(network, "net.connman.iwd.Network", "Name");
  g_object_unref(network);
  return name;
}

/* One call fetches the whole tree of objects, their interfaces and their properties. The station
   found in it holds just the path of its network, and the name is then asked from that network
   object. */
static char *from_iwd(void) {
  GDBusProxy *manager = new_proxy("net.connman.iwd", "/", "org.freedesktop.DBus.ObjectManager");
  if (!manager) return NULL;
  GVariant *objects = call(manager, "GetManagedObjects", "(a{oa{sa{sv}}})");
  g_object_unref(manager);
  if (!objects) return NULL;
  char *name = NULL;
  GVariantIter *object_iter;
  g_variant_get(objects, "(a{oa{sa{sv}}})", &object_iter);
  const char *object_path;
  GVariantIter *interfaces;
  /* The test of name must stay first: once a name is found, no further iterator is fetched, and so
     none is left unfreed. The inner loop relies on the same order. */
  while (!name && g_variant_iter_next(object_iter, "{&oa{sa{sv}}}", &object_path, &interfaces)) {
    const char *interface;
    GVariantIter *properties;
    while (!name && g_variant_iter_next(interfaces, "{&sa{sv}}", &interface, &properties)) {
      if (strcmp(interface, "net.connman.iwd.Station") == 0) {
        const char *key;
        GVariant *value;
        while (g_variant_iter_next(properties, "{&sv}", &key, &value)) {
          gboolean connected = strcmp(key, "ConnectedNetwork") == 0;
          if (connected && g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
            /* The path is borrowed from value, so the look-up has to finish before value is
               released below. */
            const char *network = g_variant_get_string(value, NULL);
            if (strcmp(network, "/") != 0) name = iwd_network_name(network);
          }
          g_variant_unref(value);
          /* Leaving after the release, not before it, keeps value from leaking. The other
             properties of the station are of no interest. */
          if (connected) break;
        }
        if (name && !*name) g_clear_pointer(&name, g_free);
      }
      g_variant_iter_free(properties);
    }
    g_variant_iter_free(interfaces);
  }
  g_variant_iter_free(object_iter);
  g_variant_unref(objects);
  return name;
}

/* Here one answer already carries the properties of the services, so no second look-up is needed.
   The first service that passes the test below wins. */
static char *from_connman(void) {
  GDBusProxy *manager = new_proxy("net.connman", "/", "net.connman.Manager");
  if (!manager) return NULL;
  GVariant *services = call(manager, "GetServices", "(a(oa{sv}))");
  g_object_unref(manager);
  if (!services) return NULL;
  char *name = NULL;
  GVariantIter *service_iter;
  g_variant_get(services, "(a(oa{sv}))", &service_iter);
  const char *path;
  GVariantIter *properties;
  while (!name && g_variant_iter_next(service_iter, "(&oa{sv})", &path, &properties)) {
    const char *type = NULL, *state = NULL, *label = NULL;
    const char *key;
    GVariant *value;
    /* type, state and label point into the values, so these are held until the name has been
       copied and are then released together. */
    GPtrArray *held = g_ptr_array_new_with_free_func((GDestroyNotify)g_variant_unref);
    while (g_variant_iter_next(properties, "{&sv}", &key, &value)) {
      /* Added before the type check, so values skipped by the continue are released as well. */
      g_ptr_array_add(held, value);
      if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) continue;
      if (strcmp(key, "Type") == 0) type = g_variant_get_string(value, NULL);
      if (strcmp(key, "State") == 0) state = g_variant_get_string(value, NULL);
      if (strcmp(key, "Name") == 0) label = g_variant_get_string(value, NULL);
    }
    /* The properties may come in any order, so the test waits until they have been read. A "wifi"
       service in state "idle" is passed over, and so is one that is "ready" but has an empty name. */
    if (type && strcmp(type, "wifi") == 0 && state && (strcmp(state, "online") == 0 || strcmp(state, "ready") == 0) &&
        label && *label)
      name = g_strdup(label);
    g_ptr_array_free(held, TRUE);
    g_variant_iter_free(properties);
  }
  g_variant_iter_free(service_iter);
  g_variant_unref(services);
  return name;
}

/* The child's output within the budget, or NULL: a child still running at
 * the deadline is killed and reaped, and answers nothing. */
static char *run_bounded(char **argv, char **envp) {
  GPid pid;
  int out_fd = -1;
  GError *error = NULL;
  /* DO_NOT_REAP_CHILD leaves the exit status to the waitpid calls below. The program is searched
     for in the PATH of envp, and its error output is dropped. */
  if (!g_spawn_async_with_pipes(NULL, argv, envp,
                                G_SPAWN_SEARCH_PATH_FROM_ENVP | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL,
                                NULL, NULL, &pid, NULL, &out_fd, NULL, &error)) {
    g_clear_error(&error);
    return NULL;
  }
  /* The monotonic clock does not jump when the system time is set, so the budget keeps its length. */
  const gint64 deadline = g_get_monotonic_time() + NMCLI_BUDGET_US;
  GString *output = g_string_new(NULL);
  gboolean open = TRUE, timed_out = FALSE;
  int status = 0;
  gboolean reaped = FALSE;
  /* Runs in two phases under the same deadline: read until the child closes its output, then wait
     for it to exit. Both must happen before the output counts. */
  while (!timed_out && (open || !reaped)) {
    const gint64 left_us = deadline - g_get_monotonic_time();
    if (left_us <= 0) {
      timed_out = TRUE;
      break;
    }
    if (open) {
      struct pollfd waiting = {out_fd, POLLIN, 0};
      /* Rounded up to whole milliseconds: 1500 us become 2, and the last 1 us becomes 1. Rounding
         down would give 0 there and make the loop spin until the deadline. */
      int ready = poll(&waiting, 1, (int)((left_us + 999) / 1000));
      /* An interrupted poll falls through to the next turn, which works out the remaining time
         afresh. */
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) {
        char chunk[4096];
        ssize_t n = read(out_fd, chunk, sizeof chunk);
        if (n > 0 && output->len + (gsize)n <= NMCLI_MAX_OUTPUT)
          g_string_append_len(output, chunk, n);
        else if (n > 0)
          break; /* more than any answer holds */
        else if (n == 0 || errno != EINTR)
          open = FALSE;
      }
    } else {
      /* The child may live on a little after closing its output. Asking without blocking, 10 ms
         apart, keeps the deadline in force. */
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) reaped = TRUE;
      else if (done < 0) break;
      else g_usleep(10000);
    }
  }
  /* Leaving the loop early, by time-out or by too much output, ends here. After SIGKILL the
     blocking wait is short and leaves no zombie, and setting timed_out discards the partial
     output. */
  if (!reaped) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    timed_out = TRUE;
  }
  close(out_fd);
  g_spawn_close_pid(pid);
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || output->len == 0) {
    g_string_free(output, TRUE);
    return NULL;
  }
  return g_string_free(output, FALSE);
}

/* The tool's terse mode escapes with a backslash; a lone one at the end
 * stays. */
static char *unescape_terse(const char *text) {
  GString *out = g_string_new(NULL);
  for (const char *p = text; *p; ++p) {
    /* Skips the backslash and copies what follows: "Home\:5G" becomes "Home:5G", and a doubled
       backslash becomes one. The p[1] test keeps the loop from stepping past the end of the text. */
    if (*p == '\\' && p[1]) ++p;
    g_string_append_c(out, *p);
  }
  return g_string_free(out, FALSE);
}

/* The last resort, because it has to start a process. It returns the name from the first line
   marked as active. */
static char *from_nmcli(void) {
  char **argv = NULL;
  if (!g_shell_parse_argv("nmcli --terse --fields active,ssid device wifi", NULL, &argv, NULL)) return NULL;
  /* The C locale keeps the marker "yes" from being translated, which the prefix test below depends
     on. */
  char **envp = g_environ_setenv(g_get_environ(), "LC_ALL", "C", TRUE);
  char *output = run_bounded(argv, envp);
  g_strfreev(envp);
  g_strfreev(argv);
  if (!output) return NULL;
  char *name = NULL;
  char **lines = g_strsplit(output, "\n", -1);
  for (char **line = lines; *line; ++line) {
    if (g_str_has_prefix(*line, "yes:")) {
      /* What follows the four characters of "yes:" is the name in full. It is not split at further
         colons, since those are escaped parts of the name. */
      name = unescape_terse(*line + 4);
      break;
    }
  }
  g_strfreev(lines);
  g_free(output);
  if (name && !g_utf8_validate(name, -1, NULL)) {
    char *valid = g_utf8_make_valid(name, -1);
    g_free(name);
    name = valid;
  }
  return name;
}

/* Runs in a worker thread, so the blocking bus calls and the nmcli wait do not hold up the client.
   A step that gives NULL or an empty name hands over to the next. */
static void get_ssid_task(GTask *task, gpointer source, gpointer data, GCancellable *cancellable) {
  (void)source;
  (void)data;
  (void)cancellable;
  char *(*steps[])(void) = {from_network_manager, from_iwd, from_connman, from_nmcli};
  char *name = NULL;
  for (size_t i = 0; i < G_N_ELEMENTS(steps) && !name; ++i) {
    name = steps[i]();
    if (name && !*name) g_clear_pointer(&name, g_free);
  }
  /* Having found nothing is passed on as NULL without an error. g_free is the clean-up for a name
     that is not collected. */
  g_task_return_pointer(task, name, g_free);
}

/* Runs in the main context the task was created from, not in the worker, so the host is answered
   from there. */
static void get_ssid_done(GObject *source, GAsyncResult *result, gpointer data) {
  (void)source;
  QvMethodCall *method_call = data;
  GError *error = NULL;
  char *name = g_task_propagate_pointer(G_TASK(result), &error);
  QvValue value = {QV_VALUE_NULL, 0, NULL, 0};
  if (name && !error && *name) {
    value.kind = QV_VALUE_TEXT;
    value.text = name;
    value.length = strlen(name);
  }
  /* name is freed after this call because value.text points at it. The unref that follows gives
     back the reference method_call_cb took. */
  host->method_call_respond_success(method_call, &value);
  host->method_call_unref(method_call);
  g_free(name);
  g_clear_error(&error);
}

static void method_call_cb(QvChannel *channel, QvMethodCall *method_call, void *user_data) {
  (void)channel;
  (void)user_data;
  const char *method = host->method_call_get_name(method_call);
  if (strcmp(method, "getSsid") == 0) {
    /* The extra reference keeps the method call alive after this handler returns, until
       get_ssid_done has answered it. */
    GTask *task = g_task_new(NULL, NULL, get_ssid_done, host->method_call_ref(method_call));
    g_task_run_in_thread(task, get_ssid_task);
    /* The running task holds its own reference, so the local one can go at once. */
    g_object_unref(task);
  } else if (strcmp(method, "checkPermission") == 0 || strcmp(method, "requestPermission") == 0) {
    /* Both permission methods get the integer 0 straight away, without a worker or a bus call. */
    QvValue zero = {QV_VALUE_INT, 0, NULL, 0};
    host->method_call_respond_success(method_call, &zero);
  } else {
    host->method_call_respond_not_implemented(method_call);
  }
}

void wavelabel_register_with_registrar(QvRegistrar *registrar) {
  /* The version is compared before the api table is used, since its layout depends on it. On a
     mismatch the channel is simply not opened. */
  if (!registrar || registrar->abi_version != QV_PLUGIN_ABI_VERSION || !registrar->api) return;
  /* Must be set before the handler is installed, because the callbacks reach the host through it. */
  host = registrar->api;
  Wavelabel *plugin = g_object_new(wavelabel_get_type(), NULL);
  QvChannel *channel = host->channel_new(host->registrar_get_messenger(registrar), "wifi_ssid");
  /* The handler gets its own reference to the plugin, with g_object_unref to release it, so the
     local one can be dropped at the end. */
  host->channel_set_method_call_handler(channel, method_call_cb, g_object_ref(plugin), g_object_unref);
  host->channel_unref(channel);
  g_object_unref(plugin);
}
