// A user whose settings file was cut short between two runs (a crash while
// it was copied, a full disk): the next start keeps what was whole, tells
// on the shell's banner what was kept and where the damaged file lies, and
// sets the file right so the next start reads it as it is.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>

#include "client_run.h"
#include "dev_service.h"
#include "foundation/json/json.h"
#include "platform/preferences_store.h"
#include "shell/navigation/settings_recovery_notice.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

TEST(DamagedSettingsRun, ACutSettingsFileKeepsTheTrustedListAndTheBannerSaysWhereTheOldFileIs) {
  TempHome home;
  DevService service({"127.0.0.2", "127.0.0.3"});
  ASSERT_TRUE(service.ok());
  const QString path = home.supportDir() + QStringLiteral("/shared_preferences.json");
  {
    ClientRun run;
    run.start(home.context(), service.localRun());
    run.signIn(home.context(), QStringLiteral("demo@quorvex.test"), QStringLiteral("demo-password"));
    run.stop(home.context());
  }
  // The settings as the first run left them, with a trusted network, and a
  // last member the cut goes through.
  Json file = Json::parse(readAll(path).toStdString());
  ASSERT_TRUE(file.contains("quorvex.config"));
  Json config = Json::parse(file["quorvex.config"].get<std::string>());
  config["excludeSSIDs"] = Json::array({"Home-5G", "Office"});
  file["quorvex.config"] = config.dump();
  file["quorvex.zz_cut_here"] = std::string(200, 'x');
  const QByteArray whole = QByteArray::fromStdString(file.dump());
  const QByteArray cut = whole.left(whole.indexOf("zz_cut_here") + 40);
  home.restartContext();
  writeAll(path, cut);

  ClientRun run;
  run.start(home.context(), service.localRun());
  ASSERT_TRUE(eventually([&] { return run.root->shell() != nullptr; }, std::chrono::milliseconds(30000)))
      << "still signed in: the account does not live in the settings file";
  const StateContainer& state = run.root->controller()->state();
  EXPECT_EQ(state.excludeSSIDsProvider.value(), (QList<QString>{"Home-5G", "Office"}));
  const std::optional<PreferencesDamage>& damage = home.context().service<PreferencesStore>().damage();
  ASSERT_TRUE(damage);
  EXPECT_EQ(readAll(damage->keptAs), cut) << "the damaged bytes lie aside";
  auto* banner = run.root->shell()->findChild<SettingsRecoveryNoticeBanner*>();
  ASSERT_NE(banner, nullptr);
  ASSERT_TRUE(eventually([&] { return banner->isVisible(); }));
  QString shown = banner->findChild<QLabel*>(QStringLiteral("settingsRecoveryNoticeText"))->text();
  shown.remove(QChar(0x200B));
  EXPECT_TRUE(shown.contains(damage->keptAs)) << shown.toStdString();
  run.stop(home.context());

  // The file was set right: the next start reads it without a word.
  home.restartContext();
  ClientRun next;
  next.start(home.context(), service.localRun());
  ASSERT_TRUE(eventually([&] { return next.root->shell() != nullptr; }, std::chrono::milliseconds(30000)));
  EXPECT_FALSE(home.context().service<PreferencesStore>().damage());
  EXPECT_EQ(next.root->controller()->state().excludeSSIDsProvider.value(), (QList<QString>{"Home-5G", "Office"}));
  next.stop(home.context());
}

}  // namespace
}  // namespace quorvex::test
