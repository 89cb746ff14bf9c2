#include "screens/settings/dns_settings_page.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "models/clash_config.h"
#include "screens/settings/settings_checks.h"
#include "screens/settings/settings_list.h"
#include "shell/settings/dns_copy.h"
#include "shell/settings/switch_rows.h"
#include "state/state_container.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/page/list_editor_page.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

namespace {

// One field of the DNS block replaced, every other field of the overrides kept.
void writeDns(StateContainer* state, const DnsReplacements& change) {
  ClashConfig next = state->patchClashConfigProvider.value();
  next.dns = copyDns(next.dns, change);
  state->patchClashConfigProvider.set(std::move(next));
}

void writeFilter(StateContainer* state, const std::function<void(FallbackFilter&)>& change) {
  ClashConfig next = state->patchClashConfigProvider.value();
  FallbackFilter filter = next.dns.fallbackFilter;
  change(filter);
  next.dns = copyDns(next.dns, {.fallbackFilter = filter});
  state->patchClashConfigProvider.set(std::move(next));
}

ListItem* switchRowOf(StateContainer& state, const QList<SettingsSwitchRow>& rows, const char* section,
                      const char* key) {
  return watchedSwitchRow(state, *findSwitchRow(rows, QString::fromLatin1(section), QString::fromLatin1(key)));
}

ListItem* textRow(StateContainer& state, QString title, std::function<QString(const Dns&)> read, int limit,
                  TextValidator check, std::function<void(StateContainer*, QString)> write, const char* name) {
  StateContainer* st = &state;
  TextRowSpec spec;
  spec.title = title;
  spec.value = [st, read] { return read(st->patchClashConfigProvider.value().dns); };
  spec.validator = check;
  spec.maxLength = limit;
  spec.write = [st, write, check](QString value) {
    if (!check(value)) write(st, value);
  };
  ListItem* row = textSettingRow(state, std::move(spec));
  row->setObjectName(QString::fromLatin1(name));
  return row;
}

// A list row: the editor page over the stored list, its answer stored whole.
ListItem* listRow(StateContainer& state, std::function<void(QWidget*)> push, QString title,
                  std::optional<QString> subtitle, std::function<QStringList(const Dns&)> read, int limit,
                  std::function<void(StateContainer*, QStringList)> write, const char* name) {
  StateContainer* st = &state;
  ListItem* row = entryRow(title, subtitle, std::nullopt, [st, push, title, read, limit, write] {
    auto* editor = stringListEditor(title, read(st->patchClashConfigProvider.value().dns), {}, limit,
                                    [st, write](std::optional<QStringList> edited) {
                                      if (edited) write(st, *edited);
                                    });
    if (push) push(editor);
    else delete editor;
  });
  row->setObjectName(QString::fromLatin1(name));
  return row;
}

}  // namespace

DnsSettingsPage::DnsSettingsPage(ManagedProfileRebuild& profile, SystemDnsPorts ports, QWidget* parent)
    : PageScaffold(localizedMessage(QStringLiteral("DNS settings"), QStringLiteral("dnsSettingsTitle")),
                   new QScrollArea, parent) {
  setObjectName(QStringLiteral("dnsSettingsPage"));
  setSearchEnabled(false);
  setShowBack(true);
  QVBoxLayout* column = scrollingColumn(static_cast<QScrollArea*>(body()), QMargins(0, 8, 0, 24), 0);
  systemDns_ = new SystemDnsRow(profile, std::move(ports));
  column->addWidget(systemDns_);
  column->addStretch(1);
}

DnsSettingsPage::DnsSettingsPage(StateContainer& state, ManagedProfileRebuild& profile, SystemDnsPorts ports,
                                 std::function<void(QWidget*)> push, QWidget* parent)
    : PageScaffold(QStringLiteral("DNS"), new QScrollArea, parent), state_(&state) {
  setObjectName(QStringLiteral("dnsSettingsPage"));
  setSearchEnabled(false);
  setShowBack(true);
  QPointer<DnsSettingsPage> self(this);
  QPushButton* reset = textButton(localizedMessage(QStringLiteral("Reset"), QStringLiteral("reset")),
                                  QStringLiteral("dnsReset"), [self] { resetToDefaults(self); });
  setActions({reset});
  QVBoxLayout* column = scrollingColumn(static_cast<QScrollArea*>(body()), QMargins(0, 0, 0, 24), 0);
  const QList<SettingsSwitchRow> switches = settingsSwitchRows(state);
  column->addWidget(switchRowOf(state, switches, "dns", "overrideDns"));
  systemDns_ = new SystemDnsRow(profile, std::move(ports));
  column->addWidget(systemDns_);

  StateContainer* st = &state;
  QList<QWidget*> general;
  general << switchRowOf(state, switches, "dns", "status");
  ListItem* listen = textRow(state, localizedMessage(QStringLiteral("Listen"), QStringLiteral("listen")),
                             [](const Dns& d) { return d.listen; }, kListenMaxLength, listenError,
                             [](StateContainer* s, QString v) { writeDns(s, {.listen = v}); }, "dns-listen");
  // The listener binds 127.0.0.1 while LAN access is off, whatever the host.
  auto listenNote = std::make_shared<ListenHandle>();
  auto noteListen = [guard = QPointer<ListItem>(listen), st] {
    if (!guard || !guard->subtitleLabel()) return;
    const ClashConfig config = st->patchClashConfigProvider.value();
    QString text = config.dns.listen;
    if (!config.allowLan)
      text += QStringLiteral(" · ") + localizedMessage(QStringLiteral("Only this computer can reach it while LAN access is off"),
                                                      QStringLiteral("listenLocalOnly"));
    guard->subtitleLabel()->setText(text);
  };
  noteListen();
  *listenNote = state.patchClashConfigProvider.listen([noteListen](const auto&, const auto&) { noteListen(); });
  QObject::connect(listen, &QObject::destroyed, [listenNote] { listenNote->reset(); });
  general << listen;
  general << switchRowOf(state, switches, "dns", "useHosts") << switchRowOf(state, switches, "dns", "useSystemHosts")
          << switchRowOf(state, switches, "dns", "ipv6") << switchRowOf(state, switches, "dns", "respectRules")
          << switchRowOf(state, switches, "dns", "preferh3");
  OptionRowSpec mode;
  mode.title = localizedMessage(QStringLiteral("DNS mode"), QStringLiteral("dnsMode"));
  for (DnsMode m : enumMembers<DnsMode>()) mode.options << QVariant(int(m));
  mode.value = [st] { return QVariant(int(st->patchClashConfigProvider.value().dns.enhancedMode)); };
  mode.textOf = [](const QVariant& v) { return memberName(DnsMode(v.toInt())); };
  mode.write = [st](QVariant chosen) { writeDns(st, {.enhancedMode = DnsMode(chosen.toInt())}); };
  ListItem* modeRow = optionSettingRow(state, std::move(mode));
  modeRow->setObjectName(QStringLiteral("dns-mode"));
  general << modeRow;
  general << textRow(state, localizedMessage(QStringLiteral("Fakeip range"), QStringLiteral("fakeipRange")),
                     [](const Dns& d) { return d.fakeIpRange; }, kFakeIpRangeMaxLength, fakeIpRangeError,
                     [](StateContainer* s, QString v) { writeDns(s, {.fakeIpRange = v}); }, "dns-fakeip-range");
  general << listRow(state, push, localizedMessage(QStringLiteral("Fakeip filter"), QStringLiteral("fakeipFilter")),
                     std::nullopt, [](const Dns& d) { return QStringList(d.fakeIpFilter); }, 1024,
                     [](StateContainer* s, QStringList v) { writeDns(s, {.fakeIpFilter = v}); }, "dns-fakeip-filter");
  general << listRow(state, push,
                     localizedMessage(QStringLiteral("Default nameserver"), QStringLiteral("defaultNameserver")),
                     localizedMessage(QStringLiteral("For resolving DNS server"), QStringLiteral("defaultNameserverDesc")),
                     [](const Dns& d) { return QStringList(d.defaultNameserver); }, 4096,
                     [](StateContainer* s, QStringList v) { writeDns(s, {.defaultNameserver = v}); },
                     "dns-default-nameserver");
  ListItem* policy = entryRow(
      localizedMessage(QStringLiteral("Nameserver policy"), QStringLiteral("nameserverPolicy")),
      localizedMessage(QStringLiteral("Specify the corresponding nameserver policy"), QStringLiteral("nameserverPolicyDesc")),
      std::nullopt, [st, push] {
        KeyValueList entries;
        for (const auto& [k, v] : st->patchClashConfigProvider.value().dns.nameserverPolicy) entries.append({k, v});
        auto* editor = keyValueMapEditor(
            localizedMessage(QStringLiteral("Nameserver policy"), QStringLiteral("nameserverPolicy")), entries, {}, {},
            1024, 4096, [st](std::optional<KeyValueList> edited) {
              if (!edited) return;
              OrderedMap<QString, QString> map;
              for (const auto& [k, v] : *edited) map.insert(k, v);
              writeDns(st, {.nameserverPolicy = map});
            });
        if (push) push(editor);
        else delete editor;
      });
  policy->setObjectName(QStringLiteral("dns-nameserver-policy"));
  general << policy;
  general << listRow(state, push, localizedMessage(QStringLiteral("Nameserver"), QStringLiteral("nameserver")),
                     localizedMessage(QStringLiteral("For resolving domain"), QStringLiteral("nameserverDesc")),
                     [](const Dns& d) { return QStringList(d.nameserver); }, 4096,
                     [](StateContainer* s, QStringList v) { writeDns(s, {.nameserver = v}); }, "dns-nameserver");
  general << listRow(state, push, localizedMessage(QStringLiteral("Fallback"), QStringLiteral("fallback")),
                     localizedMessage(QStringLiteral("Generally use offshore DNS"), QStringLiteral("fallbackDesc")),
                     [](const Dns& d) { return QStringList(d.fallback); }, 4096,
                     [](StateContainer* s, QStringList v) { writeDns(s, {.fallback = v}); }, "dns-fallback");
  general << listRow(state, push, localizedMessage(QStringLiteral("Proxy nameserver"), QStringLiteral("proxyNameserver")),
                     localizedMessage(QStringLiteral("Domain for resolving proxy nodes"), QStringLiteral("proxyNameserverDesc")),
                     [](const Dns& d) { return QStringList(d.proxyServerNameserver); }, 4096,
                     [](StateContainer* s, QStringList v) { writeDns(s, {.proxyServerNameserver = v}); },
                     "dns-proxy-nameserver");

  QList<QWidget*> filter;
  filter << switchRowOf(state, switches, "fallbackFilter", "geoip");
  filter << textRow(state, localizedMessage(QStringLiteral("Geoip code"), QStringLiteral("geoipCode")),
                    [](const Dns& d) { return d.fallbackFilter.geoipCode; }, kGeoipCodeMaxLength, geoipCodeError,
                    [](StateContainer* s, QString v) { writeFilter(s, [v](FallbackFilter& f) { f.geoipCode = v; }); },
                    "dns-geoip-code");
  filter << listRow(state, push, QStringLiteral("Geosite"), std::nullopt,
                    [](const Dns& d) { return QStringList(d.fallbackFilter.geosite); }, 256,
                    [](StateContainer* s, QStringList v) { writeFilter(s, [v](FallbackFilter& f) { f.geosite = v; }); },
                    "dns-geosite");
  filter << listRow(state, push, localizedMessage(QStringLiteral("Ipcidr"), QStringLiteral("ipcidr")), std::nullopt,
                    [](const Dns& d) { return QStringList(d.fallbackFilter.ipcidr); }, 128,
                    [](StateContainer* s, QStringList v) { writeFilter(s, [v](FallbackFilter& f) { f.ipcidr = v; }); },
                    "dns-ipcidr");
  filter << listRow(state, push, localizedMessage(QStringLiteral("Domain"), QStringLiteral("domain")), std::nullopt,
                    [](const Dns& d) { return QStringList(d.fallbackFilter.domain); }, 1024,
                    [](StateContainer* s, QStringList v) { writeFilter(s, [v](FallbackFilter& f) { f.domain = v; }); },
                    "dns-domain");

  options_ = new QWidget;
  options_->setObjectName(QStringLiteral("dnsOptions"));
  auto* optionsColumn = new QVBoxLayout(options_);
  optionsColumn->setContentsMargins(0, 0, 0, 0);
  optionsColumn->setSpacing(0);
  optionsColumn->addWidget(settingsSection(localizedMessage(QStringLiteral("Options"), QStringLiteral("options")), general));
  optionsColumn->addWidget(
      settingsSection(localizedMessage(QStringLiteral("Fallback filter"), QStringLiteral("fallbackFilter")), filter));
  column->addWidget(options_);
  column->addStretch(1);
  // The block means nothing to the core while the profile's DNS holds.
  QPointer<QWidget> guard(options_);
  auto follow = [guard, st] {
    if (guard) guard->setEnabled(st->overrideDnsProvider.value());
  };
  follow();
  overrideWatch_ = state.overrideDnsProvider.listen([follow](const bool&, const bool&) { follow(); });
}

DnsSettingsPage::~DnsSettingsPage() = default;

QCoro::Task<> DnsSettingsPage::resetToDefaults(QPointer<DnsSettingsPage> self) {
  if (!self || !self->state_) co_return;
  auto asking = showTipDialog(self.data(), localizedMessage(QStringLiteral("Make sure to reset"), QStringLiteral("resetTip")),
                              nullptr, localizedMessage(QStringLiteral("Reset"), QStringLiteral("reset")));
  const std::optional<bool> answer = co_await std::move(asking);
  if (answer != true || !self) co_return;
  ClashConfig next = self->state_->patchClashConfigProvider.value();
  next.dns = Dns{};
  self->state_->patchClashConfigProvider.set(std::move(next));
}

}  // namespace quorvex
