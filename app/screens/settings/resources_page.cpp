/*
 * Builds one tile per geo data file and replaces the whole list whenever a download address
 * changes or a sync starts or ends. Addresses live in the clash config holder, while the page
 * itself keeps only the keys of running syncs, so a rebuilt tile can tell whether to show a button
 * or a spinner. The tile buttons start static coroutines that hold the page weakly and look at it
 * again after waiting, since it may be closed meanwhile. An edited address goes through a check
 * into the holder, whose listener rebuilds the page, and then the apply port is called.
 */
#include "screens/settings/resources_page.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "l10n/relative_time.h"
#include "models/byte_size.h"
#include "models/clash_config.h"
#include "screens/settings/settings_checks.h"
#include "screens/settings/settings_list.h"
#include "shell/exit/safe_exit_page.h"
#include "state/state_container.h"
#include "ui_common/dialogs/input_dialog.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

// The list order is the tile order. Each key needs a branch in both geoAddress and withGeoAddress:
// without the first its tile is a bare title, without the second an edit changes nothing.
const QList<GeoDataFile>& geoDataFiles() {
  static const QList<GeoDataFile> files{
      {QStringLiteral("GEOIP"), QStringLiteral("geoip"), QStringLiteral("GEOIP.dat")},
      {QStringLiteral("GEOSITE"), QStringLiteral("geosite"), QStringLiteral("GEOSITE.dat")},
      {QStringLiteral("MMDB"), QStringLiteral("mmdb"), QStringLiteral("GEOIP.metadb")},
      {QStringLiteral("ASN"), QStringLiteral("asn"), QStringLiteral("ASN.mmdb")},
  };
  return files;
}

// An unknown key gives an empty string, the same answer as an address that is not set.
QString geoAddress(const GeoXUrl& urls, const QString& key) {
  if (key == QLatin1String("geoip")) return urls.geoip;
  if (key == QLatin1String("geosite")) return urls.geosite;
  if (key == QLatin1String("mmdb")) return urls.mmdb;
  if (key == QLatin1String("asn")) return urls.asn;
  return {};
}

// Works on its own copy, so the caller's addresses stay as they were; an unknown key returns that
// copy unchanged.
GeoXUrl withGeoAddress(GeoXUrl urls, const QString& key, const QString& address) {
  if (key == QLatin1String("geoip")) urls.geoip = address;
  else if (key == QLatin1String("geosite")) urls.geosite = address;
  else if (key == QLatin1String("mmdb")) urls.mmdb = address;
  else if (key == QLatin1String("asn")) urls.asn = address;
  return urls;
}

// A folder of that name counts as no file, just like a path that does not exist.
std::optional<QString> geoFileLine(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists() || !info.isFile()) return std::nullopt;
  return formatByteSize(info.size()).spaced() + QStringLiteral("  ·  ") +
         relativeTimeText(info.lastModified(), QDateTime::currentDateTime());
}

ResourcesPage::ResourcesPage(StateContainer& state, ResourcesPorts ports, QWidget* parent)
    : PageScaffold(localizedMessage(QStringLiteral("Resources"), QStringLiteral("resources")), new QWidget, parent),
      state_(state),
      ports_(std::move(ports)) {
  setObjectName(QStringLiteral("resourcesPage"));
  setSearchEnabled(false);
  auto* frame = new QVBoxLayout(body());
  frame->setContentsMargins(0, 0, 0, 0);
  QPointer<ResourcesPage> self(this);
  // The holder carries the whole config, so the addresses are compared first and other config
  // changes leave the tiles alone. The handle is kept in watch_ for as long as the page lives.
  watch_ = state_.patchClashConfigProvider.listen([self](const ClashConfig& before, const ClashConfig& after) {
    if (self && before.geoXUrl != after.geoXUrl) self->rebuild();
  });
  rebuild();
}

ResourcesPage::~ResourcesPage() = default;

// The box is made without a parent and gets one when rebuild puts it into the section. With no
// address set it ends after the title: no file line, no edit and no sync.
QWidget* ResourcesPage::tile(const GeoDataFile& file) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("geo-") + file.key);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(space::lg, space::md, space::lg, space::md);
  column->setSpacing(space::xs);
  auto* title = plainLabel(file.label);
  title->setFont(Theme::current().font(TextRole::titleMedium));
  column->addWidget(title);
  const QString address = geoAddress(state_.patchClashConfigProvider.value().geoXUrl, file.key);
  if (address.isEmpty()) return box;
  // Empty (one line high) until the file is read.
  auto* fileLine = plainLabel(QStringLiteral(" "));
  fileLine->setObjectName(QStringLiteral("geoFileLine"));
  fileLine->setProperty("textRole", QStringLiteral("muted"));
  column->addWidget(fileLine);
  // The task is not awaited: it runs on by itself and fills the label later, so the tile shows at
  // once.
  if (ports_.supportDir) readFileLine(fileLine, ports_.supportDir, file.fileName);
  auto* url = plainLabel(address);
  url->setObjectName(QStringLiteral("geoAddress"));
  url->setWordWrap(true);
  url->setTextInteractionFlags(Qt::TextSelectableByMouse);
  url->setProperty("textRole", QStringLiteral("muted"));
  column->addWidget(url);
  auto* actions = new QHBoxLayout;
  actions->setContentsMargins(0, space::xs, 0, 0);
  QPointer<ResourcesPage> self(this);
  QPushButton* edit = tonalButton(localizedMessage(QStringLiteral("Edit"), QStringLiteral("edit")),
                                  QStringLiteral("geoEdit"), [self, file] { ResourcesPage::edit(self, file); });
  actions->addWidget(edit);
  // While the key is in running_ the spinner stands in the button's place, and a rebuild for
  // another reason, such as an edited address, keeps it there.
  if (running_.contains(file.key)) {
    auto* spinner = new SpinnerView(30);
    spinner->setObjectName(QStringLiteral("geoSyncing"));
    actions->addWidget(spinner);
  } else {
    actions->addWidget(tonalButton(localizedMessage(QStringLiteral("Sync"), QStringLiteral("sync")),
                                   QStringLiteral("geoSync"), [self, file] { ResourcesPage::sync(self, file); }));
  }
  actions->addStretch(1);
  column->addLayout(actions);
  return box;
}

// Takes its arguments by value because it outlives the call. The label is held weakly, as a
// rebuild may delete it while the folder is being looked up. A failed lookup is logged and leaves
// the folder empty, which ends in the same early return as a deleted label.
QCoro::Task<> ResourcesPage::readFileLine(QPointer<QLabel> line, std::function<QCoro::Task<QString>()> dir,
                                           QString name) {
  QString folder;
  try {
    auto locating = dir();
    folder = co_await std::move(locating);
  } catch (...) {
    appLog(QStringLiteral("[resources] support folder unknown: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (!line || folder.isEmpty()) co_return;
  if (const std::optional<QString> text = geoFileLine(QDir(folder).filePath(name))) line->setText(*text);
}

// The cast relies on the constructor having given body() a QVBoxLayout, so that must come before
// the first call.
void ResourcesPage::rebuild() {
  auto* frame = static_cast<QVBoxLayout*>(body()->layout());
  clearLayout(frame);
  QList<QWidget*> rows;
  for (const GeoDataFile& file : geoDataFiles()) rows << tile(file);
  frame->addWidget(settingsList(QStringLiteral("resources-list"), {settingsSection(std::nullopt, rows, true)}));
}

// The key in running_ marks the sync from start to end: a second call for the same file returns at
// once, while other files may sync alongside. For "geoip", syncing("geoip") is true from the
// insert until the remove after the download.
QCoro::Task<> ResourcesPage::sync(QPointer<ResourcesPage> self, GeoDataFile file) {
  if (!self || self->running_.contains(file.key)) co_return;
  // Leaves before the key is inserted; otherwise the tile would keep its spinner with nothing to
  // end it.
  if (!self->ports_.updateGeoData) {
    appLog(QStringLiteral("[resources] sync ") + file.label + QStringLiteral(": not built"));
    co_return;
  }
  self->running_.insert(file.key);
  self->rebuild();
  QString error;
  try {
    auto updating = self->ports_.updateGeoData(file.label, file.fileName);
    error = co_await std::move(updating);
  } catch (...) {
    // An exception becomes the same kind of error text the port returns, so both failures share
    // one path below.
    error = describeException(std::current_exception());
  }
  // Reported before the page is looked at again, so a failure is still shown after the user has
  // left the page.
  if (!error.isEmpty()) {
    appLog(QStringLiteral("[resources] sync ") + file.label + QStringLiteral(" failed: ") + error, LogLevel::warning);
    showToast(error);
  }
  if (!self) co_return;
  // The key must go before the rebuild, or the new tile would show the spinner again.
  self->running_.remove(file.key);
  self->rebuild();
}

// A dismissal and an unchanged address end here silently; a malformed one gets a tip dialog and
// nothing is stored.
void ResourcesPage::applyAddress(const GeoDataFile& file, std::optional<QString> address) {
  const ClashConfig current = state_.patchClashConfigProvider.value();
  // Submitting the address as it stands is no change: not even checked.
  if (!address || *address == geoAddress(current.geoXUrl, file.key)) return;
  if (webAddressError(*address, file.label)) {
    showTipDialog(this, localizedMessage(QStringLiteral("Invalid url"), QStringLiteral("invalidUrl")), nullptr, file.label,
                  false);
    return;
  }
  // Changes a copy of the config in one address only. The port is called after the store, so an
  // apply that reads the holder finds the new address.
  ClashConfig next = current;
  next.geoXUrl = withGeoAddress(current.geoXUrl, file.key, *address);
  state_.patchClashConfigProvider.set(std::move(next));
  if (ports_.applyAddresses) ports_.applyAddresses();
}

QCoro::Task<> ResourcesPage::edit(QPointer<ResourcesPage> self, GeoDataFile file) {
  if (!self) co_return;
  InputDialogSpec spec;
  spec.title = file.label;
  spec.value = geoAddress(self->state_.patchClashConfigProvider.value().geoXUrl, file.key);
  // A default-made GeoXUrl supplies the address that the dialog's reset puts back.
  spec.resetValue = geoAddress(GeoXUrl{}, file.key);
  spec.maxLength = kUrlMaxLength;
  // Only the length is refused inside the dialog; a malformed address is accepted as an answer and
  // then turned down by applyAddress. The length guard is the first check in webAddressError and
  // uses no label, hence the empty one.
  spec.validator = [](const QString& t) -> std::optional<QString> {
    if (t.size() > kUrlMaxLength) return webAddressError(t, {});
    return std::nullopt;
  };
  spec.requireNonEmpty = true;
  auto asking = showInputDialog(spec, self.data());
  const std::optional<QString> answer = co_await std::move(asking);
  if (!self) co_return;
  self->applyAddress(file, answer);
}

}  // namespace quorvex
