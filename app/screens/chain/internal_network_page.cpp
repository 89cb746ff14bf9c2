#include "screens/chain/internal_network_page.h"

#include "profiles/user_rule_checks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "config_build/user_rule.h"
#include "l10n/localized_message.h"
#include "proxy_chain/internal_network_service.h"
#include "screens/chain/chain_dialogs.h"
#include "screens/chain/chain_texts.h"
#include "screens/chain/intranet_views.h"
#include "ui_common/dialogs/input_dialog.h"
#include "ui_common/page/view_start.h"
#include "ui_common/rows/switch_control.h"
#include "screens/chain/chain_parts.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/small_items.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

using namespace chain_text;

namespace {

const QString kExampleSuffix = QStringLiteral("corp.example.com");

}  // namespace

struct InternalNetworkPage::Flows {
  using Page = QPointer<InternalNetworkPage>;

  static QCoro::Task<> load(Page page, InternalNetworkService* network) {
    auto loading = whileShown(QPointer<QWidget>(page.data()), network->ensureLoaded());
    if (co_await std::move(loading) && page) page->refresh();
  }

  static QCoro::Task<> add(Page page, InternalNetworkPagePorts ports, bool suffix) {
    InputDialogSpec spec;
    spec.title = suffix ? innetAddSuffixTitle() : innetAddCidrTitle();
    spec.labelText = suffix ? innetAddSuffixDesc(kExampleSuffix) : innetAddCidrDesc();
    spec.hintText = suffix ? innetAddSuffixExample(kExampleSuffix) : innetAddCidrExample();
    spec.validator = [suffix](const QString& text) -> std::optional<QString> {
      if (text.trimmed().isEmpty()) return suffix ? innetNeedDomain() : innetNeedCidr();
      const RuleInputCheck check = validateRuleInput(text, suffix ? UserRuleMatch::suffix : UserRuleMatch::ipcidr);
      if (!check.ok) return check.error;
      // The service keeps one entry per line: nothing around the value.
      if (!(suffix ? canonicalSuffix(text) : canonicalCidr(text))) return check.error.value_or(suffix ? innetNeedDomain() : innetNeedCidr());
      return std::nullopt;
    };
    auto asking = showInputDialog(spec, page.data());
    const std::optional<QString> value = co_await std::move(asking);
    if (!value || !page) co_return;
    const RuleInputCheck check = validateRuleInput(*value, suffix ? UserRuleMatch::suffix : UserRuleMatch::ipcidr);
    // A suffix goes into three places at once, so a risky one is asked about.
    if (suffix) {
      if (const std::optional<QString> warning =
              ruleRiskWarning(UserRuleMatch::suffix, check.value, UserRuleTarget::direct)) {
        auto confirming = askChainQuestion(
            page.data(), {innetRiskTitle(), *warning + QStringLiteral("\n\n") + innetRiskNote(), innetRiskKeep(),
                          innetRiskConfirm(), true, QStringLiteral("suffixRiskDialog")});
        const bool yes = co_await std::move(confirming);
        if (!yes || !page) co_return;
      }
    }
    auto adding = suffix ? ports.network->addDomainSuffix(check.value) : ports.network->addCidr(check.value);
    const bool added = co_await std::move(adding);
    if (!page) co_return;
    if (added)
      ports.reapplyProfile();
    else
      page->showPageToast(innetExistsOrFull());
  }

  static QCoro::Task<> remove(Page page, InternalNetworkPagePorts ports, QString value, bool suffix) {
    auto asking = askChainQuestion(page.data(), {deleteText(), innetDeleteBody(value), cancelText(), deleteText(), true,
                                                 QStringLiteral("deleteEntryDialog")});
    const bool yes = co_await std::move(asking);
    if (!yes || !page) co_return;
    auto removing = suffix ? ports.network->removeDomainSuffix(value) : ports.network->removeCidr(value);
    co_await std::move(removing);
    ports.reapplyProfile();
  }

  static QCoro::Task<> clear(Page page, InternalNetworkPagePorts ports) {
    auto asking = askChainQuestion(page.data(), {innetClearAll(), innetClearBody(), cancelText(), innetClearConfirm(),
                                                 true, QStringLiteral("clearNetworkDialog")});
    const bool yes = co_await std::move(asking);
    if (!yes || !page) co_return;
    auto clearing = ports.network->clearAll();
    co_await std::move(clearing);
    ports.reapplyProfile();
  }

  static QCoro::Task<> systemDns(InternalNetworkPagePorts ports, bool value) {
    auto setting = ports.network->setUseSystemDns(value);
    co_await std::move(setting);
    ports.reapplyProfile();
  }
};

InternalNetworkPage::InternalNetworkPage(InternalNetworkPagePorts ports, QWidget* parent)
    : PageScaffold(innetTitle(), new QScrollArea, parent), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("internalNetworkPage"));
  setSearchEnabled(false);
  setShowBack(true);
  setActions({textButton(innetClearAll(), QStringLiteral("clearAllNetwork"), [this] { clearAll(); })});
  QVBoxLayout* column = scrollingColumn(static_cast<QScrollArea*>(body()), QMargins(space::lg, space::sm, space::lg, space::xxl), space::md);

  intro_ = new IntranetIntroCard(!ports_.network->current().isEmpty());
  column->addWidget(intro_);
  suffixes_ = new IntranetSectionCard(IconName::globe, innetSuffixTitle(), innetSuffixSubtitle(),
                                      innetEmpty() + QLatin1Char('\n') + innetSuffixExamples(), [this] { addSuffix(); });
  suffixes_->setObjectName(QStringLiteral("suffixSection"));
  suffixes_->addButton()->setObjectName(QStringLiteral("addSuffix"));
  suffixes_->emptyLabel()->setObjectName(QStringLiteral("suffixEmpty"));
  column->addWidget(suffixes_);
  cidrs_ = new IntranetSectionCard(IconName::networkCheck, innetCidrTitle(), innetCidrSubtitle(), innetCidrEmpty(),
                                   [this] { addCidr(); });
  cidrs_->setObjectName(QStringLiteral("cidrSection"));
  cidrs_->addButton()->setObjectName(QStringLiteral("addCidr"));
  cidrs_->emptyLabel()->setObjectName(QStringLiteral("cidrEmpty"));
  column->addWidget(cidrs_);
  dns_ = new IntranetDnsSwitchRow(ports_.network->current().useSystemDns, [this](bool on) { setUseSystemDns(on); });
  column->addWidget(dns_);
  column->addStretch(1);

  bar_ = new PageMessageBar(this);
  listen_ = ports_.network->state().subscribe([self = QPointer<InternalNetworkPage>(this)](const InternalNetworkConfig&) {
    if (self) self->refresh();
  });
  refresh();
  runOnFirstShow(this, [this] { Flows::load(this, ports_.network); });
}

InternalNetworkPage::~InternalNetworkPage() { ports_.network->state().unsubscribe(listen_); }

void InternalNetworkPage::refresh() {
  const InternalNetworkConfig& c = ports_.network->current();
  intro_->setHasEntries(!c.isEmpty());
  auto rows = [this](const QStringList& values, bool suffix) {
    QList<QWidget*> out;
    for (const QString& value : values) {
      const QString note = suffix ? innetSuffixRow(value)
                                  : value.contains(QLatin1Char(':')) ? QStringLiteral("IPv6 CIDR") : QStringLiteral("IPv4 CIDR");
      out << new IntranetEntryRow(value, note, [this, value, suffix] { removeEntry(value, suffix); });
    }
    return out;
  };
  suffixes_->setRows(rows(c.domainSuffixes, true));
  cidrs_->setRows(rows(c.cidrs, false));
  dns_->setValue(c.useSystemDns);
}

SwitchControl* InternalNetworkPage::systemDnsSwitch() const { return dns_->switchControl(); }

void InternalNetworkPage::showPageToast(const QString& text) {
  if (isVisible()) bar_->showMessage(text);
}

void InternalNetworkPage::addSuffix() { Flows::add(this, ports_, true); }
void InternalNetworkPage::addCidr() { Flows::add(this, ports_, false); }
void InternalNetworkPage::removeEntry(const QString& value, bool suffix) { Flows::remove(this, ports_, value, suffix); }
void InternalNetworkPage::clearAll() { Flows::clear(this, ports_); }
void InternalNetworkPage::setUseSystemDns(bool value) { Flows::systemDns(ports_, value); }

}  // namespace quorvex
