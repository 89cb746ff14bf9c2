#pragma once
// The providers page: the profile's proxy and rule providers in two
// sections, and one action that updates them all at once, then refreshes
// the groups and lists the providers that failed. Each row uploads a file
// in place of the provider's content, and an HTTP provider syncs by itself.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/core_params.h"
#include "foundation/port_audit.h"

class QVBoxLayout;

namespace quorvex {

class CoreConnection;
class PageScaffold;
class StateContainer;

struct ProviderUpdateFailure {
  QString name;
  QString error;
  bool operator==(const ProviderUpdateFailure&) const = default;
};

struct ProvidersPorts {
  // The core's update of one provider: an error text, empty on success.
  std::function<QCoro::Task<QString>(QString name)> updateProvider;
  // The provider as the core has it now; none when it could not say.
  std::function<QCoro::Task<std::optional<ExternalProvider>>(QString name)> fetchProvider;
  std::function<void()> scheduleUpdateGroups;
  // The chosen file's bytes; none when the user cancelled.
  std::function<QCoro::Task<std::optional<QByteArray>>()> pickFile;
  // Writes the provider's file in place, its folders made when missing.
  std::function<QCoro::Task<>(QString path, QByteArray bytes)> writeFile;
  // The core loads the text as the provider's content: an error text,
  // empty on success.
  std::function<QCoro::Task<QString>(QString name, QString text)> sideLoadProvider;
  QV_PORTS(updateProvider, fetchProvider, scheduleUpdateGroups, pickFile, writeFile, sideLoadProvider)
};

// updateProvider, fetchProvider and sideLoadProvider bound to a core link,
// and a writeFile that writes on a worker thread.
ProvidersPorts coreProvidersPorts(std::weak_ptr<CoreConnection> connection);

// "provider_" followed by the provider's name.
QString providerUpdatingKey(const QString& name);

class ProvidersPage : public QWidget {
  Q_OBJECT
 public:
  ProvidersPage(StateContainer& state, ProvidersPorts ports, QWidget* parent = nullptr);

  PageScaffold* scaffold() const { return scaffold_; }
  // The names shown under each section, in order.
  QStringList proxySection() const { return proxyNames_; }
  QStringList ruleSection() const { return ruleNames_; }
  QCoro::Task<QList<ProviderUpdateFailure>> updateAll();
  // A row's actions. Failures are told as a toast; the row stays as it was.
  QCoro::Task<> uploadProvider(QString name);
  QCoro::Task<> syncProvider(QString name);
  // The action buttons of a row: "upload", "sync" (HTTP only, hidden while
  // busy) and "busy" (the spinner in its place).
  QWidget* rowAction(const QString& provider, const QString& action) const;

 private:
  void rebuild();
  QWidget* buildActions(const ExternalProvider& provider);
  static QCoro::Task<std::optional<ProviderUpdateFailure>> updateOne(StateContainer* state, ProvidersPorts ports,
                                                                     QString name);

  StateContainer& state_;
  ProvidersPorts ports_;
  PageScaffold* scaffold_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QStringList proxyNames_;
  QStringList ruleNames_;
  std::shared_ptr<void> watch_;
  QList<std::shared_ptr<void>> busyWatches_;
  QHash<QString, QHash<QString, QPointer<QWidget>>> actions_;
};

}  // namespace quorvex
