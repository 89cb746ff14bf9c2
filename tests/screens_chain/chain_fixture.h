#pragma once
// A chain page under test: a fresh home with the real preferences file and
// the real services (the exit file sealed with a fixed key), the Chinese
// tables, a shown window; the reapply and the probe are stand-ins.
#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>

#include <QLabel>
#include <QPromise>
#include <QPushButton>

#include "platform/preferences_store.h"
#include "proxy_chain/internal_network_service.h"
#include "proxy_chain/proxy_chain_service.h"
#include "screens/chain/chain_ports.h"
#include "support/dialog_probe.h"
#include "support/eventually.h"
#include "support/screen_harness.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "ui_common/toast/message_bar.h"

namespace quorvex::test {

class ChainScreenTest : public ::testing::Test, public ScreenHarness {
 public:
  void SetUp() override {
    installScreen(home.context(), "zh_CN", true);
    ProxyChainPorts ports;
    ports.key = [this]() -> QCoro::Task<SecretBytes> {
      if (holdKey) {
        keyGate = std::make_unique<QPromise<void>>();
        keyGate->start();
        QFuture<void> opened = keyGate->future();
        co_await opened;
      }
      QByteArray bytes(32, 'k');
      co_return SecretBytes(QByteArrayView(bytes));
    };
    ports.folder = [f = home.supportDir() + "/profiles"]() -> QCoro::Task<QString> { co_return f; };
    ports.nowMs = [] { return qint64(1700000000000); };
    chain = std::make_unique<ProxyChainService>(home.context().service<PreferencesStore>(), std::move(ports));
    network = std::make_unique<InternalNetworkService>(home.context().service<PreferencesStore>());
  }
  void TearDown() override {
    settleEvents();
    uninstallScreen(home.context());
  }

  ChainPagePorts chainPorts() {
    ChainPagePorts p;
    p.chain = chain.get();
    p.reapply = [this]() -> QCoro::Task<std::optional<QString>> {
      ++reapplies;
      co_return std::optional<QString>(reapplyAnswer);
    };
    p.probe = [this]() -> QCoro::Task<ChainProbeResult> {
      ++probes;
      co_return ChainProbeResult(probeAnswer);
    };
    p.proxyStarted = [this] { return started; };
    p.ipInfoHost = [] { return QStringLiteral("ip.test"); };
    p.nowMs = [] { return qint64(1772845500000); };
    return p;
  }
  InternalNetworkPagePorts networkPorts() {
    InternalNetworkPagePorts p;
    p.network = network.get();
    p.reapplyProfile = [this] { ++profileApplies; };
    return p;
  }

  template <class Page>
  Page* show(Page* page) {
    page->setParent(window.get());
    page->resize(window->size());
    page->show();
    settleEvents();
    return page;
  }

  DialogRoute* topRoute() const { return topDialog(window.get()); }
  QString topTitle() const {
    DialogRoute* route = topRoute();
    auto* card = route ? route->findChild<DialogCard*>() : nullptr;
    return card ? card->titleLabel()->text() : QString();
  }
  bool press(const char* text) {
    QPushButton* button = dialogButton(window.get(), QString::fromUtf8(text));
    if (!button) return false;
    button->click();
    settleEvents();
    return true;
  }
  static QString u8(const char* text) { return QString::fromUtf8(text); }

  TempHome home;
  std::unique_ptr<ProxyChainService> chain;
  std::unique_ptr<InternalNetworkService> network;
  std::optional<QString> reapplyAnswer;
  ChainProbeResult probeAnswer{true, QStringLiteral("ok")};
  bool started = true;
  // While set, the key (and so every file write) waits for keyGate.
  bool holdKey = false;
  std::unique_ptr<QPromise<void>> keyGate;
  int reapplies = 0;
  int probes = 0;
  int profileApplies = 0;
};

}  // namespace quorvex::test
