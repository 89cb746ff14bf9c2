/*
 * Shows the providers as rows and carries out their upload and sync buttons by way of the
 * callbacks in ProvidersPorts. A click starts a page coroutine, whose steps write a changed
 * provider back to providersProvider; the page listens there and queues a rebuild that makes the
 * rows anew. Busy flags live in isUpdatingProvider under providerUpdatingKey, outside the rows, so
 * a spinner outlasts a rebuild. The steps hold a pointer to the state and a copy of the ports
 * instead of the page: the page may close while they run, but the StateContainer must outlive
 * them.
 */
#include "screens/proxies/providers_page.h"


#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/core_action.h"
#include "core/core_calls.h"
#include "foundation/async/worker.h"
#include "foundation/async/shared_task.h"
#include "foundation/files/atomic_file.h"
#include "ui_common/dialogs/run_guarded.h"
#include "ui_common/views/rotating_icon.h"
#include "ui_common/views/usage_bars.h"
#include "l10n/localized_message.h"
#include "screens/proxies/state_access.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/widgets/chips.h"

namespace quorvex {
namespace {


// An invalid time, or one at or before the epoch, counts as not updated yet and gives an empty
// subtitle, even when there is an entry count. rebuild() then leaves the row without a subtitle.
QString providerSubtitle(const ExternalProvider& provider) {
  if (!provider.updateAt.isValid() || provider.updateAt.toMSecsSinceEpoch() <= 0) return {};
  QString text = provider.updateAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  if (provider.count != 0) text += QStringLiteral("  ·  ") + QString::number(provider.count) + localizedMessage(" entries", "entries");
  return text;
}

// Null data becomes an empty text, which the update and side load take as success and fetchOn
// takes as no provider. A JSON string comes out without its quotes and another value as its JSON
// text, so fetchOn can parse a provider sent either way.
QString textOf(const std::optional<CoreAnswer>& answer) {
  const Json data = answerData(answer);
  if (data.is_null()) return {};
  return data.is_string() ? QString::fromStdString(data.get<std::string>()) : QString::fromStdString(data.dump());
}

// The link and the name are taken by value because a coroutine keeps its parameters in its frame;
// a reference could dangle once the call is suspended. The text returned is the core's error,
// empty on success.
QCoro::Task<QString> updateOn(std::weak_ptr<CoreConnection> link, QString name) {
  QCoro::Task<std::optional<CoreAnswer>> asking =
      invokeCoreAction(link, CoreAction::updateExternalProvider, Json(name.toStdString()));
  const std::optional<CoreAnswer> answer = co_await std::move(asking);
  co_return textOf(answer);
}

QCoro::Task<std::optional<ExternalProvider>> fetchOn(std::weak_ptr<CoreConnection> link, QString name) {
  QCoro::Task<std::optional<CoreAnswer>> asking =
      invokeCoreAction(link, CoreAction::getExternalProvider, Json(name.toStdString()));
  const std::optional<CoreAnswer> answer = co_await std::move(asking);
  const QString text = textOf(answer);
  if (text.isEmpty()) co_return std::nullopt;
  // Text that is not valid JSON throws here. updateOne turns that into a failure entry, while an
  // upload passes it on to the guarded run.
  co_return ExternalProvider::fromJson(Json::parse(text.toStdString()));
}

// The name and content travel as one JSON object dumped to text, so the action gets a JSON string,
// not an object.
QCoro::Task<QString> sideLoadOn(std::weak_ptr<CoreConnection> link, QString name, QString text) {
  Json params = Json::object();
  params["providerName"] = name.toStdString();
  params["data"] = text.toStdString();
  QCoro::Task<std::optional<CoreAnswer>> asking =
      invokeCoreAction(link, CoreAction::sideLoadExternalProvider, Json(params.dump()));
  const std::optional<CoreAnswer> answer = co_await std::move(asking);
  co_return textOf(answer);
}

// The folder is made on a worker thread first, and a failure throws before a byte is written. The
// worker gets its own copy of the path, since the original is moved into the write afterwards.
QCoro::Task<> writeInPlace(QString path, QByteArray bytes) {
  auto folder = runOnWorker([path] { return QDir().mkpath(QFileInfo(path).absolutePath()); });
  if (!co_await std::move(folder))
    throw std::runtime_error((path + QStringLiteral(": the folder cannot be created")).toStdString());
  auto writing = writeBytesAtomically(std::move(path), std::move(bytes));
  co_await std::move(writing);
}

// A core error text becomes the failure the safe-run helper tells.
void throwIfError(const QString& error) {
  if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
}

// Puts the core's present view of one provider into the list. The list is read after the await, so
// changes made to it during the fetch are kept. With no fetch port, no answer or no replacement,
// the list is left as it was.
QCoro::Task<> replaceFromCore(StateContainer* state, ProvidersPorts ports, QString name) {
  if (!ports.fetchProvider) co_return;
  QCoro::Task<std::optional<ExternalProvider>> fetching = ports.fetchProvider(name);
  const std::optional<ExternalProvider> fresh = co_await std::move(fetching);
  if (fresh)
    if (auto replaced = replaceProviderByName(state->providersProvider.value(), *fresh))
      state->providersProvider.set(std::move(*replaced));
}

// The steps run in order: pick, write the file, load into the core, fetch back, refresh the
// groups. A throw in one skips the rest. The result is 0 when there is no picker or the user
// cancelled, and 1 once the steps have run.
QCoro::Task<int> uploadSteps(StateContainer* state, ProvidersPorts ports, QString name,
                             std::optional<QString> path) {
  if (!ports.pickFile) co_return 0;
  QCoro::Task<std::optional<QByteArray>> picking = ports.pickFile();
  const std::optional<QByteArray> bytes = co_await std::move(picking);
  if (!bytes) co_return 0;
  // A provider without a path skips the disk, but its content still goes to the core.
  if (path && !path->isEmpty() && ports.writeFile) {
    QCoro::Task<> writing = ports.writeFile(*path, *bytes);
    co_await std::move(writing);
  }
  if (ports.sideLoadProvider) {
    QCoro::Task<QString> loading = ports.sideLoadProvider(name, QString::fromUtf8(*bytes));
    throwIfError(co_await std::move(loading));
  }
  QCoro::Task<> replacing = replaceFromCore(state, ports, name);
  co_await std::move(replacing);
  if (ports.scheduleUpdateGroups) ports.scheduleUpdateGroups();
  co_return 1;
}

// Sets the busy flag around the update and clears it on both ways out. An error text from the core
// becomes an exception, so the groups are refreshed only after a success.
QCoro::Task<int> syncSteps(StateContainer* state, ProvidersPorts ports, QString name) {
  if (!ports.updateProvider) co_return 0;
  const QString key = providerUpdatingKey(name);
  state->isUpdatingProvider.member(key).set(true);
  QString error;
  try {
    QCoro::Task<QString> updating = ports.updateProvider(name);
    error = co_await std::move(updating);
  } catch (...) {
    // The flag belongs to the state, not to this call: without this line a throw would leave the
    // row spinning with its sync button hidden.
    state->isUpdatingProvider.member(key).set(false);
    throw;
  }
  // Cleared before throwIfError, which may leave the function.
  state->isUpdatingProvider.member(key).set(false);
  throwIfError(error);
  if (ports.scheduleUpdateGroups) ports.scheduleUpdateGroups();
  co_return 1;
}

}  // namespace

// Each callback that talks to the core holds the link weakly, so the ports do not keep the
// connection alive. pickFile and scheduleUpdateGroups stay unset for the caller to fill; without
// pickFile an upload ends at once with 0.
ProvidersPorts coreProvidersPorts(std::weak_ptr<CoreConnection> connection) {
  ProvidersPorts ports;
  ports.updateProvider = [connection](QString name) { return updateOn(connection, std::move(name)); };
  ports.fetchProvider = [connection](QString name) { return fetchOn(connection, std::move(name)); };
  ports.sideLoadProvider = [connection](QString name, QString text) {
    return sideLoadOn(connection, std::move(name), std::move(text));
  };
  ports.writeFile = [](QString path, QByteArray bytes) { return writeInPlace(std::move(path), std::move(bytes)); };
  return ports;
}

// syncSteps and updateOne set the flag under this key and buildActions listens to it, so they must
// share one spelling or the spinner would not follow the update.
QString providerUpdatingKey(const QString& name) { return QStringLiteral("provider_") + name; }

ProvidersPage::ProvidersPage(StateContainer& state, ProvidersPorts ports, QWidget* parent)
    : QWidget(parent), state_(state), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("providersPage"));
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(0, 0, 0, space::lg);
  scroll->setWidget(content);
  scaffold_ = new PageScaffold(localizedMessage("Providers", "providers"), scroll);
  scaffold_->setSearchEnabled(false);
  QPointer<ProvidersPage> self(this);
  // The returned task is dropped on purpose: a QCoro task starts at the call and runs on without
  // its handle.
  scaffold_->setActions({compactIconButton(IconName::refresh, localizedMessage("Sync", "sync"), [self] {
    if (self) self->updateAll();
  })});
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scaffold_);
  // A change only queues the rebuild, so the code that set the list finishes before the rows are
  // torn down. The inner check covers a page that went away in between.
  watch_ = state_.providersProvider.listen([self](const QList<ExternalProvider>&, const QList<ExternalProvider>&) {
    if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->rebuild(); }, Qt::QueuedConnection);
  });
  rebuild();
}

// takeAt hands over the layout item but not its widget, so the two are freed apart. Widgets go by
// deleteLater, which lets a button still handling its click finish first.
void ProvidersPage::rebuild() {
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  // The names, button pointers and busy watches describe the rows just removed and have to be
  // emptied with them, or old entries would mix with the new.
  proxyNames_.clear();
  ruleNames_.clear();
  actions_.clear();
  busyWatches_.clear();
  const QList<ExternalProvider> providers = state_.providersProvider.value();
  // One pass for each section, keeping the order of the provider list: rule a, proxy b, rule c
  // gives b in proxyNames_ and a, c in ruleNames_. A title is shown even when its section is
  // empty.
  for (const auto& [type, title, names] :
       {std::tuple{QStringLiteral("Proxy"), localizedMessage("Proxy providers", "proxyProviders"), &proxyNames_},
        std::tuple{QStringLiteral("Rule"), localizedMessage("Rule providers", "ruleProviders"), &ruleNames_}}) {
    column_->addWidget(sectionTitle(title));
    for (const ExternalProvider& provider : providers) {
      if (provider.type != type) continue;  // exactly "Proxy" or "Rule"
      names->append(provider.name);
      ListItem::Spec spec;
      spec.title = provider.name;
      const QString subtitle = providerSubtitle(provider);
      if (!subtitle.isEmpty()) spec.subtitle = subtitle;
      spec.trailing = buildActions(provider);
      column_->addWidget(new ListItem(spec));
      if (const std::optional<SubscriptionInfo>& info = provider.subscriptionInfo) {
        // The provider's own subscription: its usage under the row.
        auto* usage = new SubscriptionUsageBar(SubscriptionUsage{info->upload, info->download, info->total, info->expire});
        usage->setObjectName(QStringLiteral("providerUsage"));
        usage->setProperty("provider", provider.name);
        auto* inset = new QWidget;
        auto* box = new QHBoxLayout(inset);
        box->setContentsMargins(space::lg, 0, space::lg, space::sm);
        box->addWidget(usage);
        column_->addWidget(inset);
      }
    }
  }
  // Takes up the spare height, so a short list stays at the top.
  column_->addStretch();
}

QWidget* ProvidersPage::buildActions(const ExternalProvider& provider) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(space::xs);
  QPointer<ProvidersPage> self(this);
  const QString name = provider.name;
  // This reference holds only while nothing else is inserted into actions_. A proxy and a rule
  // provider of the same name share the entry, so "upload" then leads to the row built later.
  QHash<QString, QPointer<QWidget>>& actions = actions_[name];
  QToolButton* upload = compactIconButton(IconName::add, localizedMessage("Upload", "upload"), [self, name] {
    if (self) self->uploadProvider(name);
  });
  upload->setObjectName(QStringLiteral("providerUpload"));
  row->addWidget(upload);
  actions.insert(QStringLiteral("upload"), upload);
  // Other vehicle types get the upload button alone, and rowAction gives null for their "sync" and
  // "busy".
  if (provider.vehicleType == QStringLiteral("HTTP")) {
    QToolButton* sync = compactIconButton(IconName::refresh, localizedMessage("Sync", "sync"), [self, name] {
      if (self) self->syncProvider(name);
    });
    sync->setObjectName(QStringLiteral("providerSync"));
    auto* spinner = new RotatingIcon(IconName::refresh, 30);
    spinner->setObjectName(QStringLiteral("providerBusy"));
    spinner->setFixedSize(30, 30);
    row->addWidget(sync);
    row->addWidget(spinner);
    actions.insert(QStringLiteral("sync"), sync);
    actions.insert(QStringLiteral("busy"), spinner);
    // Guarded pointers, because the busy flag can change after the row's widgets were deleted.
    auto show = [sync = QPointer<QToolButton>(sync), spinner = QPointer<RotatingIcon>(spinner)](bool busy) {
      if (!sync || !spinner) return;
      sync->setVisible(!busy);
      spinner->setVisible(busy);
      spinner->setSpinning(busy);
    };
    StateHolder<bool>& busy = state_.isUpdatingProvider.member(providerUpdatingKey(name));
    // Takes the flag as it stands, so a row rebuilt in the middle of an update starts with the
    // spinner; the listener handles later changes.
    show(busy.value());
    busyWatches_.append(busy.listen([show](const bool&, const bool& now) { show(now); }));
  }
  return box;
}

// value() gives an empty default for an unknown provider or action, so the result is null and no
// entry is added to the hash.
QWidget* ProvidersPage::rowAction(const QString& provider, const QString& action) const {
  return actions_.value(provider).value(action).data();
}

// The path is looked up before the steps start. If several providers share the name, the last
// one's path is used; if none has it, the upload goes on without a file to write.
QCoro::Task<> ProvidersPage::uploadProvider(QString name) {
  std::optional<QString> path;
  for (const ExternalProvider& provider : state_.providersProvider.value())
    if (provider.name == name) path = provider.path;
  StateContainer* state = &state_;
  ProvidersPorts ports = ports_;
  std::function<QCoro::Task<int>()> steps = [state, ports, name, path] {
    return uploadSteps(state, ports, name, path);
  };
  QCoro::Task<std::optional<int>> running = runGuardedWithFeedback<int>(nullptr, std::move(steps));
  co_await std::move(running);
}

QCoro::Task<> ProvidersPage::syncProvider(QString name) {
  StateContainer* state = &state_;
  ProvidersPorts ports = ports_;
  std::function<QCoro::Task<int>()> steps = [state, ports, name] { return syncSteps(state, ports, name); };
  QCoro::Task<std::optional<int>> running = runGuardedWithFeedback<int>(nullptr, std::move(steps));
  co_await std::move(running);
}

// One provider's part of updateAll. An error text or a standard exception becomes the returned
// failure, so one bad provider does not stop the others. ports.updateProvider must be set, which
// updateAll checks before it starts any.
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
  // Cleared after the fetch as well, so the spinner lasts until the list holds the new data. The
  // holder is looked up again here, after the awaits.
  state->isUpdatingProvider.member(providerUpdatingKey(name)).set(false);
  co_return failure;
}

// Not a coroutine itself: it returns the task of the lambda below. That lambda captures nothing,
// because the closure is gone when updateAll returns while its coroutine still runs; what it needs
// is passed as parameters, which the coroutine frame keeps.
QCoro::Task<QList<ProviderUpdateFailure>> ProvidersPage::updateAll() {
  // Every provider at once; each clears its own busy flag.
  auto run = [](QPointer<ProvidersPage> self, StateContainer* state,
                ProvidersPorts ports) -> QCoro::Task<QList<ProviderUpdateFailure>> {
    QList<SharedTask<std::optional<ProviderUpdateFailure>>> running;
    if (ports.updateProvider)
      for (const ExternalProvider& provider : state->providersProvider.value())
        running.append(SharedTask<std::optional<ProviderUpdateFailure>>::start(updateOne(state, ports, provider.name)));
    QList<ProviderUpdateFailure> failures;
    // The updates are already running, so awaiting them in turn does not put them in a queue.
    // Failures come out in the order of the provider list, whichever update ended first.
    for (const auto& task : running)
      if (const std::optional<ProviderUpdateFailure> failure = co_await task) failures.append(*failure);
    if (ports.scheduleUpdateGroups) ports.scheduleUpdateGroups();
    // If the page closed meanwhile there is no dialog, but the caller still gets the failures.
    if (self && !failures.isEmpty()) {
      QStringList lines;
      for (const ProviderUpdateFailure& failure : failures) lines << failure.name + QLatin1Char('\n') + failure.error;
      showTipDialog(self.data(), lines.join(QStringLiteral("\n\n")), nullptr, localizedMessage("Notice", "tip"), false);
    }
    co_return failures;
  };
  return run(QPointer<ProvidersPage>(this), &state_, ports_);
}

}  // namespace quorvex
