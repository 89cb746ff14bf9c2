/* The Wi-Fi network name plug-in: its GObject type and its registration,
 * the two symbols the library exports. */
#ifndef WAVELABEL_H
#define WAVELABEL_H

#include <glib-object.h>

#include "abi/quorvex_plugin.h"

G_BEGIN_DECLS

#define WAVELABEL_EXPORT __attribute__((visibility("default")))

typedef struct _Wavelabel Wavelabel;
typedef struct _WavelabelClass {
  GObjectClass parent_class;
} WavelabelClass;

WAVELABEL_EXPORT GType wavelabel_get_type(void);
/* Opens the channel "wifi_ssid" on the registrar's messenger. */
WAVELABEL_EXPORT void wavelabel_register_with_registrar(QvRegistrar *registrar);

G_END_DECLS

#endif
