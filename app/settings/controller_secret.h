#pragma once
// The external controller's secret: made from the secure random source the
// first time the user opens the controller, kept sealed with the local data
// key in the preferences, opened for the configuration the core runs and
// for the settings row that shows it next to the controller address.
//
//   const QString secret = co_await context.service<ControllerSecret>().ensure();
#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

namespace quorvex {

class AppContext;

class ControllerSecret {
 public:
  static constexpr char kKey[] = "client_external_controller_secret";

  explicit ControllerSecret(AppContext& context);

  // The stored secret, or a new one sealed and stored when there is none or
  // it cannot be opened; empty when none could be made or stored (logged,
  // by length only).
  QCoro::Task<QString> ensure();
  // The stored secret opened; empty when there is none or it is unreadable.
  QCoro::Task<QString> read();
  // The last value read or made in this run.
  const QString& cached() const { return cached_; }

 private:
  AppContext& context_;
  QString cached_;
};

}  // namespace quorvex
