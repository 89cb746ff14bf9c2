/* What the client and its native plug-ins share: a registrar the client
 * hands to a plug-in's registration function, the messenger on it, named
 * method channels, one call and the values of an answer. C only, so a
 * plug-in needs nothing of the client but this header.
 *
 * A plug-in exports `<name>_register_with_registrar(QvRegistrar*)`. Every
 * function of the client is reached through `registrar->api`, which stays
 * valid for the life of the process. Calls arrive on the client's main
 * thread; an answer may be given from any thread, exactly once. */
#ifndef QUORVEX_PLUGIN_H
#define QUORVEX_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QV_PLUGIN_ABI_VERSION 1u

typedef struct QvRegistrar QvRegistrar;
typedef struct QvMessenger QvMessenger;
typedef struct QvChannel QvChannel;
typedef struct QvMethodCall QvMethodCall;

typedef enum QvValueKind { QV_VALUE_NULL = 0, QV_VALUE_INT = 1, QV_VALUE_TEXT = 2 } QvValueKind;

/* A text carries its length: it may hold a NUL. The receiver copies it. */
typedef struct QvValue {
  QvValueKind kind;
  int64_t integer;
  const char *text;
  size_t length;
} QvValue;

typedef void (*QvMethodCallHandler)(QvChannel *channel, QvMethodCall *call, void *user_data);
typedef void (*QvDestroyNotify)(void *data);

typedef struct QvHostApi {
  uint32_t abi_version;
  QvMessenger *(*registrar_get_messenger)(QvRegistrar *registrar);
  /* A new channel (one reference); the messenger keeps its own. */
  QvChannel *(*channel_new)(QvMessenger *messenger, const char *name);
  /* Replaces the handler; the previous user data gets its destroy notify. */
  void (*channel_set_method_call_handler)(QvChannel *channel, QvMethodCallHandler handler, void *user_data,
                                          QvDestroyNotify destroy);
  void (*channel_unref)(QvChannel *channel);
  /* The method's name, NUL-terminated, valid while the call is referenced. */
  const char *(*method_call_get_name)(QvMethodCall *call);
  QvMethodCall *(*method_call_ref)(QvMethodCall *call);
  void (*method_call_unref)(QvMethodCall *call);
  /* Zero when the answer was taken; a second answer is refused. */
  int (*method_call_respond_success)(QvMethodCall *call, const QvValue *value);
  int (*method_call_respond_not_implemented)(QvMethodCall *call);
} QvHostApi;

struct QvRegistrar {
  uint32_t abi_version;
  const QvHostApi *api;
};

#ifdef __cplusplus
}
#endif

#endif
