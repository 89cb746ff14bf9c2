// An enterprise balance purchase whose answer is dropped: the buying
// process is killed, a new one visits the shop, and the purchase is
// confirmed as done with one charge at the service. Both are real
// processes (this test program again, running the real views and flows in
// one home); the shop page is another view's, so the visit runs the
// flows' own shop-visible step on the views' host.
#include <signal.h>

#include <QCoreApplication>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>

#include <gtest/gtest.h>

#include "screens/shop/seat_purchase_page.h"
#include "seat_double_fixture.h"
#include "ui_common/toast/message_bar.h"

namespace quorvex::test {
namespace {

constexpr const char* kChildMode = "QUORVEX_SEAT_CHILD";

void say(const QString& line) {
  std::printf("CHILD: %s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

void wireFlows(AppContext& context) {
  AuthService* auth = &context.service<AuthService>();
  const ApiLocalRun run = *context.service<ApiEndpointSettings>().localRun();
  ShopFlowPorts& p = context.service<ShopFlows>().ports();
  p.refreshAfterPurchase = [auth]() -> QCoro::Task<bool> { return auth->fetchUserInfo(); };
  p.purchaseSurface = [] { return PaymentConfirmSurface::inApp; };
  p.webHost = [run]() -> QCoro::Task<std::optional<QString>> {
    co_return run.hosts.front() + ":" + QString::number(run.port);
  };
  p.cachedUserId = [auth]() -> qint64 { return auth->currentUser() ? auth->currentUser()->id : 0; };
  p.authGeneration = [auth] { return auth->currentGeneration(); };
  p.generationActive = [auth](quint64 g) { return isAuthGenerationActive(*auth, g); };
}

// The child: "buy" pays seats from the balance through the page and the
// sheet and then waits to be killed; "visit" comes to the shop afterwards.
TEST(SeatPurchaseChild, Run) {
  const QByteArray mode = qgetenv(kChildMode);
  if (mode.isEmpty()) GTEST_SKIP() << "runs only as the restart test's child";
  // The test program gave the run a home of its own; the child uses the
  // one both its runs share.
  const QByteArray home = qgetenv("QUORVEX_SEAT_HOME");
  qputenv("HOME", home + "/home");
  qputenv("XDG_DATA_HOME", home + "/home/.local/share");
  qputenv("XDG_CONFIG_HOME", home + "/home/.config");
  qputenv("XDG_CACHE_HOME", home + "/home/.cache");
  qputenv("TMPDIR", home + "/tmp");
  AppContext context;
  loadMessageCatalog(*parseLocaleSetting(QStringLiteral("zh_CN")));
  ApiClient& api = context.service<ApiClient>();
  AuthService& auth = context.service<AuthService>();
  api.setWorkingDomain(context.service<ApiEndpointSettings>().localRun()->hosts.front());
  api.setSessionPort(&auth);
  QWidget window;
  window.resize(900, 760);
  window.show();
  context.service<DialogHostService>().setWindow(&window);
  wireFlows(context);
  ASSERT_EQ(waitRethrow(auth.signIn(kDemoEmail, kDemoPassword, std::nullopt, std::nullopt)).code, 0);
  ViewsHost shop(context, &window);

  if (mode == "visit") {
    waitRethrow(context.service<ShopFlows>().afterShopVisible(&shop));
    for (const ShopDialog& d : shop.dialogs) say(QStringLiteral("dialog ") + d.title);
    say(QStringLiteral("visited"));
    return;
  }
  const ApiEnvelope config = waitRethrow(api.get("/client-api/v1/shop/custom-plan/config"));
  SeatPurchasePorts ports;
  ports.api = &api;
  ports.clock = &context.service<ClockService>().clock();
  ports.intents = &context.service<PurchaseIntentService>();
  ports.pageHost = unowned(&shop);
  ShopFlows* flows = &context.service<ShopFlows>();
  ports.purchase = [flows](ShopFlowHost* on, CustomPlanQuote q) { return flows->startSeatPurchase(on, q); };
  auto* page = new SeatPurchasePage(readSeatPriceTable(config.data), std::move(ports), &window);
  page->resize(window.size());
  page->show();
  ASSERT_TRUE(spin([&] { return page->buyButton()->isEnabled(); }));
  page->buyButton()->click();
  CustomPlanConfirmSheet* sheet = nullptr;
  ASSERT_TRUE(spin([&] { return (sheet = window.findChild<CustomPlanConfirmSheet*>()) != nullptr; }));
  sheet->confirmButton()->click();
  ASSERT_TRUE(spin([&] { return !page->busy(); }));
  say(QStringLiteral("bought ") + page->messages()->text());
  // Stays until the parent kills it.
  for (;;) {
    QCoreApplication::processEvents();
    QThread::msleep(20);
  }
}

class SeatRestartTest : public SeatDoubleTest {
 protected:
  // Runs the child in `home` until it prints `until` (or ends); its output.
  QString runChild(const QString& home, const char* mode, const QString& until, bool kill) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORVEX_SEAT_HOME", home);
    const ApiLocalRun run = service().localRun();
    env.insert("QUORVEX_API_HOSTS", run.hosts.join(','));
    env.insert("QUORVEX_API_PORT", QString::number(run.port));
    env.insert("QUORVEX_API_CA", run.caFile);
    env.insert(kChildMode, QString::fromLatin1(mode));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SeatPurchaseChild.Run")});
    EXPECT_TRUE(child.waitForStarted(10000));
    QString out;
    const bool seen = eventually(
        [&] {
          child.waitForReadyRead(50);
          out += QString::fromUtf8(child.readAll());
          return out.contains(until) || child.state() == QProcess::NotRunning;
        },
        std::chrono::milliseconds(60000));
    EXPECT_TRUE(seen && out.contains(until)) << out.toStdString();
    if (kill) ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(20000);
    out += QString::fromUtf8(child.readAll());
    if (kill) {
      EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    }
    return out;
  }
};

TEST_F(SeatRestartTest, ADroppedAnswerIsConfirmedDoneAfterAKillAndRestart) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QDir().mkpath(home.path() + "/home/.local/share");
  QDir().mkpath(home.path() + "/tmp");
  setBalance(10'000'000);
  fault("custom-plan/purchase", "apply_drop");
  const QString bought = runChild(home.path(), "buy", QStringLiteral("CHILD: bought"), true);
  EXPECT_TRUE(bought.contains(QStringLiteral("支付结果未知"))) << bought.toStdString();
  ASSERT_EQ(ledger().size(), 1u) << "the service took the payment";

  const QString visited = runChild(home.path(), "visit", QStringLiteral("CHILD: visited"), false);
  EXPECT_TRUE(visited.contains(QStringLiteral("CHILD: dialog 上次购买已完成"))) << visited.toStdString();
  const auto charges = ledger();
  ASSERT_EQ(charges.size(), 1u) << "one charge, never a second";
  EXPECT_EQ(charges[0]["kind"], "custom");
  EXPECT_EQ(sent("custom-plan/purchase").size(), 1u) << "the restart did not pay again";
}

}  // namespace
}  // namespace quorvex::test
