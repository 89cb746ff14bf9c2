// Photographs the chained proxy page (empty; an http exit with its UDP
// warning; the quick fill expanded after a recognised line), its three
// dialogs, and the internal-network page (empty, filled, the add dialog
// with an error), in Chinese and English, wide and narrow, light and dark.
//
//   quorvex_chain_screenshots <output folder>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>

#include "platform/preferences_store.h"
#include "proxy_chain/internal_network_service.h"
#include "proxy_chain/proxy_chain_service.h"
#include "screens/chain/internal_network_page.h"
#include "screens/chain/proxy_chain_page.h"
#include "screens/chain/quick_fill_card.h"
#include "shot_program.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/input_dialog.h"

using namespace quorvex;

namespace {

// Makes twenty passes because handling one event can post the next, such as a resumed coroutine
// that then asks for a new layout. It doesn't wait for time to pass, so a timer that isn't due yet
// stays pending.
void settle() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// Owns both services of one shot. The pages are given raw pointers taken from here, so an instance
// has to stay alive for as long as its page is used.
struct Services {
  std::unique_ptr<ProxyChainService> chain;
  std::unique_ptr<InternalNetworkService> network;
};

// Fresh services over a fresh folder: every shot starts from its own state.
Services freshServices(AppContext& context, const QString& folder) {
  ProxyChainPorts ports;
  ports.key = []() -> QCoro::Task<SecretBytes> {
    QByteArray bytes(32, 's');
    co_return SecretBytes(QByteArrayView(bytes));
  };
  // The folder is captured by value, since the port can be asked after freshServices has returned.
  ports.folder = [folder]() -> QCoro::Task<QString> { co_return folder; };
  // The same fixed instant as in chainPorts, so service and page agree on the time and it doesn't
  // vary from run to run.
  ports.nowMs = [] { return qint64(1772845500000); };
  PreferencesStore& prefs = context.service<PreferencesStore>();
  QCoro::waitFor(prefs.open());
  // The store belongs to the context and is shared by every shot, so a new folder alone doesn't
  // reset it. Without this sweep, entries written for one shot would still be there for the next.
  for (const QString& key : prefs.keys()) QCoro::waitFor(prefs.remove(key));
  return {std::make_unique<ProxyChainService>(prefs, std::move(ports)), std::make_unique<InternalNetworkService>(prefs)};
}

// Answers the page's requests with fixed results: the reapply returns nothing, the probe succeeds
// and the proxy counts as started. The chain pointer is borrowed; the caller's Services keeps
// ownership.
ChainPagePorts chainPorts(ProxyChainService* chain) {
  ChainPagePorts p;
  p.chain = chain;
  p.reapply = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  p.probe = []() -> QCoro::Task<ChainProbeResult> { co_return ChainProbeResult{true, QStringLiteral("ok")}; };
  p.proxyStarted = [] { return true; };
  p.ipInfoHost = [] { return QStringLiteral("ip.sb"); };
  p.nowMs = [] { return qint64(1772845500000); };
  return p;
}

// Name, type, server and port are passed a second time as separate arguments of saveNode in main,
// so change both places together.
const ConfigValue kHttpNode{{"name", "web"}, {"type", "http"}, {"server", "203.0.113.7"}, {"port", 8080}};

}  // namespace

int main(int argc, char** argv) {
  // Declared before the program so that it is destroyed after it. Both variables are set before
  // the program is built, so that paths resolved from then on lie in the temporary folder.
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + "/share").toUtf8());
  shots::ShotProgram program(argc, argv);
  AppContext& context = program.context();
  // Counts through both loops and all variants, so no folder name comes up twice: the first
  // variant uses chain1 to chain6 and net7 to net9, and the second starts at chain10.
  int n = 0;

  struct ChainShot {
    const char* name;
    bool httpSaved;
    std::function<void(ProxyChainPage*)> decorate;
  };
  const QList<ChainShot> chainShots = {
      {"chain_empty", false, [](ProxyChainPage*) {}},
      {"chain_http_udp_warning", true,
       [](ProxyChainPage* page) {
         // The saved exit's card with its warning row in view.
         static_cast<QScrollArea*>(page->body())->ensureWidgetVisible(page->udpWarning());
       }},
      {"chain_quick_fill", false,
       [](ProxyChainPage* page) {
         // recognizeProxyLine takes no argument, so the text has to be in the field before the
         // call.
         page->quickFill()->lineField()->setText(QStringLiteral("203.0.113.7:1080:alice:secret"));
         page->quickFill()->recognizeProxyLine();
       }},
      {"chain_udp_dialog", false,
       [](ProxyChainPage* page) {
         page->yamlBox()->setPlainText(QStringLiteral("type: http\nserver: 203.0.113.7\nport: 8080"));
         page->saveExitNodeFromPaste();
       }},
      {"chain_enable_dialog", true, [](ProxyChainPage* page) { page->switchChain(true); }},
      {"chain_delete_dialog", true, [](ProxyChainPage* page) { page->deleteExitNode(); }},
  };
  struct NetworkShot {
    const char* name;
    bool filled;
    std::function<void(InternalNetworkPage*)> decorate;
  };
  const QList<NetworkShot> networkShots = {
      {"internal_network_empty", false, [](InternalNetworkPage*) {}},
      {"internal_network_filled", true, [](InternalNetworkPage*) {}},
      {"internal_network_add_error", false,
       [](InternalNetworkPage* page) {
         page->addCidr();
         // The dialog's route has to be open before openRoutes is asked for it.
         settle();
         for (DialogRoute* route : DialogRoute::openRoutes())
           if (auto* dialog = route->findChild<InputDialogView*>()) {
             // An IPv4 prefix has at most 32 bits, so /33 is refused and the dialog shows its
             // error.
             dialog->field()->setText(QStringLiteral("10.0.0.0/33"));
             dialog->submit();
           }
       }},
  };

  program.forEachVariant([&](const shots::ShotVariant& variant) {
    for (const ChainShot& shot : chainShots) {
      Services s = freshServices(context, home.path() + QStringLiteral("/chain%1").arg(++n));
      // The exit is saved before the page is built, so the page finds it at its first load.
      if (shot.httpSaved) QCoro::waitFor(s.chain->saveNode("web", "http", "203.0.113.7", 8080, kHttpNode, true));
      QCoro::waitFor(s.chain->ensureLoaded());
      auto* page = new ProxyChainPage(chainPorts(s.chain.get()));
      // The first settle lets the page finish loading before decorate works on it, and the second
      // lets the result, such as an opened dialog, appear before the picture. The callback holds
      // page and shot by reference, so it is valid just within this iteration.
      program.shootPage(page, QLatin1String(shot.name), variant, [&] {
        settle();
        shot.decorate(page);
        settle();
      });
      // Events left over from the shot are delivered here, while the services of this iteration
      // still exist.
      settle();
    }
    for (const NetworkShot& shot : networkShots) {
      Services s = freshServices(context, home.path() + QStringLiteral("/net%1").arg(++n));
      // Two suffixes, an IPv4 range and an IPv6 range fill both kinds of entry, and system DNS is
      // turned off.
      if (shot.filled) {
        QCoro::waitFor(s.network->addDomainSuffix(QStringLiteral("corp.example.com")));
        QCoro::waitFor(s.network->addDomainSuffix(QStringLiteral("intranet.lan")));
        QCoro::waitFor(s.network->addCidr(QStringLiteral("10.20.0.0/16")));
        QCoro::waitFor(s.network->addCidr(QStringLiteral("fd00::/8")));
        QCoro::waitFor(s.network->setUseSystemDns(false));
      }
      QCoro::waitFor(s.network->ensureLoaded());
      InternalNetworkPagePorts ports;
      ports.network = s.network.get();
      ports.reapplyProfile = [] {};
      auto* page = new InternalNetworkPage(ports);
      program.shootPage(page, QLatin1String(shot.name), variant, [&] {
        settle();
        shot.decorate(page);
        settle();
      });
      settle();
    }
  });
  return program.finish();
}
