// The proxy-chain and internal-network services joined to the account
// scope switch as the composition joins them, over the real preferences
// file, the real sealed exit file and the installation's data key.
#include <gtest/gtest.h>

#include <QDir>

#include "account/scope_switch.h"
#include "platform/preferences_store.h"
#include "proxy_chain/internal_network_service.h"
#include "proxy_chain/proxy_chain_service.h"
#include "root/compose_chain.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

const QString kA = QStringLiteral("alice@quorvex.test");
const QString kB = QStringLiteral("bob@quorvex.test");

ConfigValue node(const char* server) {
  return ConfigValue{{"type", "socks5"}, {"server", server}, {"port", 1080}, {"udp", true}};
}

class ChainScope : public TempHomeTest {
 protected:
  void SetUp() override {
    waitRethrow(prefs().open());
    ScopeSwitchPorts ports;
    ports.publishUserRules = [](Json, bool) {};
    joinChainScopeSwitch(home_.context(), ports);
    switcher_ = std::make_unique<AccountScopeSwitch>(home_.context(), std::move(ports));
  }
  PreferencesStore& prefs() { return home_.context().service<PreferencesStore>(); }
  ProxyChainService& chain() { return home_.context().service<ProxyChainService>(); }
  InternalNetworkService& network() { return home_.context().service<InternalNetworkService>(); }
  void switchTo(const QString& to, const QString& from) {
    waitRethrow(switcher_->switchAccountScope(to, from, false));
  }

  std::unique_ptr<AccountScopeSwitch> switcher_;
};

TEST_F(ChainScope, OneAccountsExitAndNetworkNeverShowUnderAnother) {
  switchTo(kA, QString());
  waitRethrow(chain().saveNode("alice's", "socks5", "a.example", 1080, node("a.example"), false));
  waitRethrow(chain().setEnabled(true));
  ASSERT_TRUE(waitRethrow(network().addCidr(QStringLiteral("10.1.0.0/16"))));
  QCoreApplication::processEvents();

  switchTo(kB, kA);
  EXPECT_EQ(chain().current(), ExitNodeRecord{});
  waitRethrow(chain().ensureLoaded());
  EXPECT_EQ(chain().current(), ExitNodeRecord{}) << chain().current().server.toStdString();
  waitRethrow(network().ensureLoaded());
  EXPECT_TRUE(network().current().isEmpty());

  switchTo(kA, kB);
  waitRethrow(chain().ensureLoaded());
  EXPECT_EQ(chain().current().server, "a.example");
  EXPECT_TRUE(chain().current().enabled);
  waitRethrow(network().ensureLoaded());
  EXPECT_EQ(network().current().cidrs, QStringList{"10.1.0.0/16"});
}

// Saves still running when the switch starts belong to the account that
// made them: they end in its archive, never in the next account's file.
TEST_F(ChainScope, SavesUnderWayWhenTheSwitchStartsStayWithTheirAccount) {
  switchTo(kA, QString());
  waitRethrow(chain().ensureLoaded());
  auto first = chain().saveNode("alice's", "socks5", "a.example", 1080, node("a.example"), false);
  auto second = chain().saveNode("alice's later", "socks5", "a2.example", 1080, node("a2.example"), false);
  auto switching = switcher_->switchAccountScope(kB, kA, false);
  // Each save either lands in A's file or is dropped in the queue (a busy
  // machine lets the switch pass first): both fine, as long as B never sees it.
  QStringList saved;
  try {
    waitRethrow(std::move(first));
    saved << QStringLiteral("a.example");
  } catch (const ChainAccountChangedError&) {
  }
  try {
    waitRethrow(std::move(second));
    saved << QStringLiteral("a2.example");
  } catch (const ChainAccountChangedError&) {
  }
  waitRethrow(std::move(switching));
  waitRethrow(chain().ensureLoaded());
  EXPECT_EQ(chain().current(), ExitNodeRecord{});

  switchTo(kA, kB);
  waitRethrow(chain().ensureLoaded());
  if (saved.isEmpty()) {
    EXPECT_EQ(chain().current(), ExitNodeRecord{}) << "nothing was saved for A";
  } else {
    EXPECT_TRUE(saved.contains(chain().current().server)) << "A keeps one of its saves, not "
                                                          << chain().current().server.toStdString();
  }
}

}  // namespace
}  // namespace quorvex::test
