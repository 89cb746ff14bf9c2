#include "screens/proxies/providers_page.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "foundation/async/shared_task.h"
#include "l10n/localized_message.h"
#include "screens/proxies/state_access.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/theme/icons.h"
#include "ui_common/views/cards.h"
#include "ui_common/widgets/chips.h"

namespace quorvex {
namespace {

QString t(const char* text, const char* key, const QStringList& args = {}) {
  return localizedMessage(QString::fromUtf8(text), QString::fromLatin1(key), args);
}

QString providerSubtitle(const ExternalProvider& provider) {
  if (!provider.updateAt.isValid() || provider.updateAt.toMSecsSinceEpoch() <= 0) return {};
  QString text = provider.updateAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  if (provider.count != 0) text += QStringLiteral("  ·  ") + QString::number(provider.count) + t(" entries", "entries");
  return text;
}

}  // namespace

QString providerUpdatingKey(const QString& name) { return QStringLiteral("provider_") + name; }

ProvidersPage::ProvidersPage(StateContainer& state, ProvidersPorts ports, QWidget* parent)
    : QWidget(parent), state_(state), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("providersPage"));
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(0, 0, 0, 16);
  scroll->setWidget(content);
  scaffold_ = new PageScaffold(t("Providers", "providers"), scroll);
  scaffold_->setSearchEnabled(false);
  QPointer<ProvidersPage> self(this);
  scaffold_->setActions({compactIconButton(IconName::refresh, t("Sync", "sync"), [self] {
    if (self) self->updateAll();
  })});
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scaffold_);
  watch_ = state_.providersProvider.listen([self](const QList<ExternalProvider>&, const QList<ExternalProvider>&) {
    if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->rebuild(); }, Qt::QueuedConnection);
  });
  rebuild();
}

void ProvidersPage::rebuild() {
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  proxyNames_.clear();
  ruleNames_.clear();
  const QList<ExternalProvider> providers = state_.providersProvider.value();
  for (const auto& [type, title, names] :
       {std::tuple{QStringLiteral("Proxy"), t("Proxy providers", "proxyProviders"), &proxyNames_},
        std::tuple{QStringLiteral("Rule"), t("Rule providers", "ruleProviders"), &ruleNames_}}) {
    column_->addWidget(sectionTitle(title));
    for (const ExternalProvider& provider : providers) {
      if (provider.type != type) continue;  // exactly "Proxy" or "Rule"
      names->append(provider.name);
      ListItem::Spec spec;
      spec.title = provider.name;
      const QString subtitle = providerSubtitle(provider);
      if (!subtitle.isEmpty()) spec.subtitle = subtitle;
      column_->addWidget(new ListItem(spec));
    }
  }
  column_->addStretch();
}

QCoro::Task<std::optional<ProviderUpdateFailure>> ProvidersPage::updateOne(StateContainer* state, ProvidersPorts ports,
                                                                           QString name) {
  StateHolder<bool>& busy = state->isUpdatingProvider.member(providerUpdatingKey(name));
  busy.set(true);
  std::optional<ProviderUpdateFailure> failure;
  try {
    QCoro::Task<QString> updating = ports.updateProvider(name);
    const QString error = co_await std::move(updating);
    if (!error.isEmpty()) {
      failure = ProviderUpdateFailure{name, error};
    } else if (ports.fetchProvider) {
      QCoro::Task<std::optional<ExternalProvider>> fetching = ports.fetchProvider(name);
      const std::optional<ExternalProvider> fresh = co_await std::move(fetching);
      if (fresh)
        if (auto replaced = replaceProviderByName(state->providersProvider.value(), *fresh))
          state->providersProvider.set(std::move(*replaced));
    }
  } catch (const std::exception& e) {
    failure = ProviderUpdateFailure{name, QString::fromUtf8(e.what())};
  }
  state->isUpdatingProvider.member(providerUpdatingKey(name)).set(false);
  co_return failure;
}

QCoro::Task<QList<ProviderUpdateFailure>> ProvidersPage::updateAll() {
  // Every provider at once; each clears its own busy flag.
  auto run = [](QPointer<ProvidersPage> self, StateContainer* state,
                ProvidersPorts ports) -> QCoro::Task<QList<ProviderUpdateFailure>> {
    QList<SharedTask<std::optional<ProviderUpdateFailure>>> running;
    if (ports.updateProvider)
      for (const ExternalProvider& provider : state->providersProvider.value())
        running.append(SharedTask<std::optional<ProviderUpdateFailure>>::start(updateOne(state, ports, provider.name)));
    QList<ProviderUpdateFailure> failures;
    for (const auto& task : running)
      if (const std::optional<ProviderUpdateFailure> failure = co_await task) failures.append(*failure);
    if (ports.scheduleUpdateGroups) ports.scheduleUpdateGroups();
    if (self && !failures.isEmpty()) {
      QStringList lines;
      for (const ProviderUpdateFailure& failure : failures) lines << failure.name + QLatin1Char('\n') + failure.error;
      showTipDialog(self.data(), lines.join(QStringLiteral("\n\n")), nullptr, t("tip", "tip"), false);
    }
    co_return failures;
  };
  return run(QPointer<ProvidersPage>(this), &state_, ports_);
}

}  // namespace quorvex
