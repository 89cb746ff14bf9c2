#pragma once
// A one-time clean-up of the IPC transport intent that older Windows builds
// cached in the preferences; run once per start by the authentication gate.
#include <qcoro/qcorotask.h>

namespace quorvex {

// Never fails: a failure is logged and the migration runs again next start.
QCoro::Task<> migrateIpcTransportPreference();

}  // namespace quorvex
