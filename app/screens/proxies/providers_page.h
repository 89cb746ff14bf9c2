#pragma once
// The providers page: the profile's proxy and rule providers in two
// sections, and one action that updates them all at once, then refreshes
// the groups and lists the providers that failed.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <functional>

#include "models/core_params.h"

class QVBoxLayout;

namespace quorvex {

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
};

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

 private:
  void rebuild();
  static QCoro::Task<std::optional<ProviderUpdateFailure>> updateOne(StateContainer* state, ProvidersPorts ports,
                                                                     QString name);

  StateContainer& state_;
  ProvidersPorts ports_;
  PageScaffold* scaffold_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QStringList proxyNames_;
  QStringList ruleNames_;
  std::shared_ptr<void> watch_;
};

}  // namespace quorvex
