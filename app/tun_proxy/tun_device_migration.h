#pragma once
// Once per installation, the TUN device name inherited from the upstream
// client ("Tandrel") becomes the product's ("Quorvex"); any other name the
// user chose stays.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>

namespace quorvex {

class AppContext;

inline constexpr char kTunDeviceMigratedKey[] = "legacy_tun_device_migrated_v1";

// `device` reads the TUN block's device name; `setDevice` changes only that
// field. True when the migration is done (now or earlier); false when it was
// aborted (logged), so it runs again at the next start.
QCoro::Task<bool> migrateTunDeviceName(AppContext* context, std::function<QString()> device,
                                       std::function<void(QString)> setDevice);

}  // namespace quorvex
