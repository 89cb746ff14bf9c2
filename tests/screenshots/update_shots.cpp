// Photographs the update screens: the update dialog with an offer, a
// required offer, the expired form, the page that did not open with its
// address, the cache notice; the check tile in its three states beside the
// tools destination's dot; and the post-update notice on the dashboard.
// Chinese and English, wide and narrow, light and dark.
//
//   quorvex_update_screenshots <output folder>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QVBoxLayout>

#include "dashboard_samples.h"
#include "gallery_pages.h"
#include "platform/preferences_store.h"
#include "screens/account/sign_out.h"
#include "screens/home/dashboard_page.h"
#include "screens/update/update_dialog.h"
#include "secure_storage/crypto/machine_identity.h"
#include "secure_storage/secure_storage.h"
#include "shell/navigation/navigation_bar.h"
#include "shot_program.h"
#include "state/app_debouncer.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "support/account_screen_ports.h"
#include "ui_common/theme/tokens.h"
#include "screens/home/post_update_banner.h"
#include "update/post_update_notice.h"
#include "update/update_services.h"
#include "update/update_state_store.h"
#include "update/update_status.h"

using namespace quorvex;

namespace {

// Build 241 is one above the build main revokes, so this offer counts as valid unless a shot
// lowers its code to 240.
UpdateInfo sampleOffer(const char* type = "recommended") {
  UpdateInfo info;
  info.version = QStringLiteral("2.4.1");
  info.version_code = 241;
  info.update_type = QString::fromLatin1(type);
  info.changelog = QStringLiteral(
      "修复：断线后偶尔无法自动重连\n新增：线路延迟测试可一键重试\n优化：启动速度提升约 30%\n"
      "Fixed: the tray icon now follows the connection state");
  // 48 MiB plus 300 KiB is 50,638,848 bytes, a size that does not come out as a whole number of
  // MiB.
  info.file_size = 48LL * 1024 * 1024 + 300 * 1024;
  info.fallback_page = QStringLiteral("https://www.quorvex.example/download/linux");
  return info;
}

// Makes a revocation list with one build in it; for 240 the version name reads 2.4.1+240. The
// extra pair of braces around the entry makes "revoked" an array holding one object rather than
// the object itself.
Json revocation(qint64 code) {
  return {{"schema", 2},
          {"site", "quorvex"},
          {"platform", "linux"},
          {"revoked", {{{"version_code", code}, {"version_name", "2.4.1+" + std::to_string(code)}, {"revoked_at", 1}}}}};
}

// A tile over the tools destination of a rail, both fed by one state.
QWidget* tilePage(UpdateStatus& status) {
  auto* page = new QWidget;
  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(0, 0, 0, 0);
  auto* rail = new NavigationBar(NavigationBar::Kind::rail);
  rail->setItems({PageLabel::dashboard, PageLabel::proxies, PageLabel::tools}, 2);
  // The state is read once, while the page is built, and the rail's dot is set from that copy. A
  // caller therefore has to put the status in place before calling tilePage; a later change would
  // not reach the dot through this code.
  const UpdateState state = status.state();
  rail->setToolsBadge(state.available || state.downloaded);
  row->addWidget(rail);
  auto* column = new QWidget;
  auto* box = new QVBoxLayout(column);
  box->setContentsMargins(space::lg, space::xxl, space::lg, space::lg);
  AccountScreenPorts ports = test::plainAccountPorts(AppContext::current());
  // The tile needs something to call for a manual check; this one finishes at once and leaves the
  // status as the shot set it.
  ports.manualUpdateCheck = []() -> QCoro::Task<> { co_return; };
  box->addWidget(new UpdateCheckTile(ports));
  box->addStretch(1);
  row->addWidget(column, 1);
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  AppContext& context = program.context();
  UpdateRevocationRegistry registry;
  UpdateStatus& status = context.service<UpdateStatus>();
  UpdateController controller(nullptr, &registry);
  controller.attachRevocations(&status);
  // The launcher holds this flag by reference and reads it on each call, so a single shot can make
  // the download page fail to open and then put things back.
  bool opens = true;
  controller.setLauncher([&opens](QString) -> QCoro::Task<bool> { co_return opens; });
  // Build 240 is revoked before any dialog is made. The wait runs the event loop until the
  // registry has taken the list in, so the expired shot can rely on it.
  QCoro::waitFor(registry.onEnvelope(revocation(240)));

  // The notice of a finished update, read from a marker as at start-up.
  const QString home = QDir::homePath();
  // Gives the program a fixed machine id in place of the computer's own. The file is closed before
  // its path is handed to MachineIdentity, which makes sure the buffered text has been written.
  QFile id(home + QStringLiteral("/machine-id"));
  if (id.open(QIODevice::WriteOnly)) id.write("00112233445566778899aabbccddeeff\n");
  id.close();
  context.install<MachineIdentity>(std::make_unique<MachineIdentity>(home + QStringLiteral("/machine-id")));
  auto store = std::make_shared<UpdateStateStore>(context.service<SecureStorage>().sharedBase());
  // The marker names build 118 as the target, the same number setRunningBuild reports below, so
  // the update it describes appears finished. It has to be in the preferences before maybeShow
  // runs.
  const Json marker = {{"schema_version", 1}, {"target_build", 118}, {"target_version", "1.4.2+118"},
                       {"armed_at", QDateTime::currentMSecsSinceEpoch()}};
  QCoro::waitFor(context.service<PreferencesStore>().setString("client_post_update_notice",
                                                               QString::fromStdString(marker.dump())));
  PostUpdateNoticeController& notice =
      context.install<PostUpdateNoticeController>(std::make_unique<PostUpdateNoticeController>(store, &registry));
  notice.setRunningBuild([] { return std::optional<qint64>(118); }, [] { return QStringLiteral("1.4.2"); });
  // Waited for here, so that the controller has settled its notice before the dashboard shots
  // build a banner from it.
  QCoro::waitFor(notice.maybeShow());

  // Returns the step that opens the dialog once the backdrop is up. It runs long after this call
  // has ended, so info and cache are copied; the controller lives in main and is held by
  // reference.
  auto dialogOver = [&](UpdateInfo info, bool cache) {
    return [&controller, info, cache](QWidget*) {
      showUpdateDialog(&controller, info, cache, {});
      shots::settle(200);
    };
  };
  const QList<shots::PageShot> dialogs = {
      {"update_offer", [] { return shots::backdropPage(QStringLiteral("Quorvex")); }, dialogOver(sampleOffer(), false)},
      {"update_required", [] { return shots::backdropPage(QStringLiteral("Quorvex")); },
       dialogOver(sampleOffer("required"), false)},
      {"update_expired", [] { return shots::backdropPage(QStringLiteral("Quorvex")); },
       [&](QWidget*) {
         UpdateInfo info = sampleOffer();
         // 240 is the build revoked above, which turns the same offer into the expired form.
         info.version_code = 240;
         showUpdateDialog(&controller, info, false, {});
         shots::settle(200);
       }},
      {"update_cannot_open", [] { return shots::backdropPage(QStringLiteral("Quorvex")); },
       [&](QWidget* page) {
         // Makes the launcher answer false for this shot alone; the flag is set back at the end
         // because later shots and the next variants use the same controller.
         opens = false;
         showUpdateDialog(&controller, sampleOffer(), false, {});
         shots::settle(100);
         for (int i = 0; i < 2; ++i) {
           // The dialog is looked up afresh for each of the two clicks, since the first may have
           // changed or closed it. The settle after each click gives the launcher's answer time to
           // come back.
           if (UpdateDialog* d = openUpdateDialog(page->window())) d->findChild<QPushButton*>("updateGoDownload")->click();
           shots::settle(100);
         }
         opens = true;
       }},
      {"update_cache_notice", [] { return shots::backdropPage(QStringLiteral("Quorvex")); },
       dialogOver(sampleOffer(), true)},
  };
  struct TileShot {
    const char* name;
    bool checking, available, checked;
  };
  const QList<TileShot> tiles = {{"update_tile_checking", true, false, true},
                                 {"update_tile_offer", false, true, true},
                                 {"update_tile_latest", false, false, true}};
  program.forEachVariant([&](const shots::ShotVariant& variant) {
    program.shootAll(dialogs, variant);
    for (const TileShot& t : tiles) {
      // One status serves all tiles and variants, so each turn overwrites what the tile before had
      // found. For update_tile_offer this sets available, which also lights the dot on the rail.
      status.setFound(false, t.available);
      if (t.checked) status.setChecked();
      if (t.checking) status.setUpdateCheckBusy(true);
      program.shootPage(tilePage(status), QLatin1String(t.name), variant, {});
      // Busy is cleared once the picture is taken, or the offer and latest tiles would inherit it.
      if (t.checking) status.setUpdateCheckBusy(false);
    }
    // The dashboard with the notice in its host.
    samples::Dashboard sample;
    HomeContext home = sample.context();
    DashboardCards cards;
    cards.add(DashboardCardPlace::postUpdateBanner, QStringLiteral("update.postUpdateBanner"),
              [&notice](QWidget* parent) { return new PostUpdateBanner(notice, parent); });
    // home keeps only the address of cards, so cards has to stay alive while the page is built and
    // photographed.
    home.cards = &cards;
    program.shootPage(new DashboardPage(home), QStringLiteral("update_post_update_banner"), variant, {});
  });
  return program.finish();
}
