#pragma once
// What an upload reads of the running client at the moment it is made: the
// live secrets the cleaning pass searches for, the bundle's header, the
// core's runtime answer and the runtime log's text.
//
//   ports.liveSecrets = [context, controller] { return liveSecretsOf(context, controller); };
//   ports.header = [context] { return bundleHeaderOf(context); };
#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "diagnostics/upload/log_bundle.h"
#include "diagnostics/upload/log_upload_service.h"
#include "diagnostics/upload/upload_snapshot.h"

namespace quorvex {

class AppContext;
class AppController;
class CoreConnection;

// The product's own hosts a bundle may name: the built-in API hosts, those
// of this build, the web hosts, the download mirrors and the probe hosts.
QStringList productHosts(AppContext* context);

// The tokens, the WebDAV password, the installation id, the controller
// secret, every secret-looking string of the exit node's settings and the
// stored subscription addresses with their query values; the fingerprint
// only masked. A secret that cannot be read is logged and left to the
// pattern masking.
QCoro::Task<BundleSecrets> liveSecretsOf(AppContext* context, std::weak_ptr<AppController> controller);

// The system, the version with its build, the brand, the commit, the
// installation's tag (none when the id cannot be read) and the core calls'
// health.
QCoro::Task<BundleHeader> bundleHeaderOf(AppContext* context);

// The core's runtime snapshot as text: none without an answer or with an
// empty one; a structured answer as its JSON text.
QCoro::Task<std::optional<QString>> askRuntimeSnapshot(std::weak_ptr<CoreConnection> link);

// The runtime log flushed and read whole; empty when it cannot be read.
QCoro::Task<QString> runtimeLogTextOf(AppContext* context);

// What the bundle's snapshot reads of the running client: the system and
// version, the failover's routes, status and scope (empty before the lines
// stand), the system proxy, the mixed port and its probe, the core's state
// and calls, the profile and its groups (the defaults once the controller is
// gone); `coreStartup` is start-up's own text of its attempt.
UploadSnapshotInputs uploadSnapshotInputsOf(AppContext* context, std::weak_ptr<AppController> controller,
                                            std::function<QString()> coreStartup);
// The mode, the line in use and the TUN switch and adapter at the moment of
// the upload; nothing once the controller is gone.
SnapshotCapture snapshotCaptureOf(std::weak_ptr<AppController> controller);

}  // namespace quorvex
