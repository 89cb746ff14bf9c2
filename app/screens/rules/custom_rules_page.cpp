/*
 * Shows the user's rules grouped by target and turns edits into calls on the rule service,
 * followed by a delayed apply of the profile. The service holds the rules and the pause flag; the
 * page listens to both and redraws from them, so the actions leave the rows alone. A change of the
 * list first tries to update the rows in place and builds the page again only when its shape
 * differs. The actions that change rules are coroutines: they check through a QPointer that the
 * page still exists after a wait, and then schedule the apply.
 */
#include "screens/rules/custom_rules_page.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "profiles/user_rule_service.h"
#include "screens/rules/bulk_add_page.h"
#include "screens/rules/rule_section_view.h"
#include "screens/rules/rules_dialogs.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/page/popup_menu.h"
#include "ui_common/rows/switch_control.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/views/cards.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// Used both when the error card is built and when it is refreshed in place, so the two word the
// count alike.
QString formatErrorsTitle(qsizetype count) {
  return pluralMessage(double(count), QStringLiteral("rulesFormatErrors"),
                       {QStringLiteral("1 rule has a format error and does not take effect"), {}, {},
                        QStringLiteral("{x} rules have a format error and do not take effect")});
}

}  // namespace

namespace {

// HexArgb keeps the alpha channel that a plain name() drops: half transparent red becomes
// #80ff0000, which a style sheet understands.
QString colour(const QColor& c) { return c.name(QColor::HexArgb); }

// The style sheet selects by object name so that the background and the rounding stay on the frame
// and don't pass down to the widgets inside it. WA_StyledBackground has Qt paint that background
// on a plain QWidget.
QWidget* card(QWidget* content, const QColor& background) {
  auto* frame = new QWidget;
  frame->setObjectName(QStringLiteral("rulesCard"));
  frame->setAttribute(Qt::WA_StyledBackground);
  frame->setStyleSheet(QStringLiteral("#rulesCard{background:%1;border-radius:%2px;}")
                           .arg(colour(background))
                           .arg(radius::lg));
  auto* box = new QVBoxLayout(frame);
  box->setContentsMargins(space::lg, space::md, space::lg, space::md);
  box->addWidget(content);
  return frame;
}

// The words of one section, each English text paired with its message key. Only pointers to
// literals are held; localizedMessage() runs when a section is built, not when the table is
// initialised.
struct SectionText {
  UserRuleTarget target;
  const char* title;
  const char* titleKey;
  const char* subtitle;
  const char* subtitleKey;
  const char* example;
  const char* exampleKey;
};

// The sections appear on the page in this order. The build parts keep the address of an entry and
// may run later, which works because the table lives as long as the program.
const SectionText kSections[] = {
    {UserRuleTarget::direct, "These go direct", "rulesSectionDirect",
     "Company sites, internal IPs, or desktop apps such as Feishu or DingTalk that use a private DNS",
     "rulesSectionDirectSub", "Example: corp.example.com, 10.0.0.0/8, Feishu.exe", "rulesSectionDirectExample"},
    {UserRuleTarget::proxy, "These use the proxy", "rulesSectionProxy",
     "Sites that do not open, are slow, or are missing from the rule sets", "rulesSectionProxySub",
     "Example: example.org, *.example.org", "rulesSectionProxyExample"},
    {UserRuleTarget::reject, "These are blocked", "rulesSectionReject",
     "Keep an app offline, cut background telemetry, or block ad domains", "rulesSectionRejectSub",
     "Example: an app's process name (such as someapp.exe), ads.example.com", "rulesSectionRejectExample"},
};

}  // namespace

// The order of the steps matters: the column, message bar and dialogs are ready before the
// listeners are attached, the first build follows, and a load is started last. The service is kept
// by reference, so it has to outlive the page.
CustomRulesPage::CustomRulesPage(UserRuleService& service, CustomRulesPorts ports, QWidget* parent)
    : PageScaffold(localizedMessage("Custom rules", "rulesCustomTitle"), new QScrollArea, parent),
      service_(service),
      ports_(std::move(ports)) {
  setObjectName(QStringLiteral("customRulesPage"));
  setSearchEnabled(false);
  setShowBack(true);
  QToolButton* menu = iconButton(IconName::moreVert, localizedMessage("More", "rulesMenu"), [this] { openMenu(); });
  menu->setObjectName(QStringLiteral("customRulesMenu"));
  setActions({menu});
  column_ = scrollingColumn(static_cast<QScrollArea*>(body()), QMargins(space::lg, space::sm, space::lg, space::xxxl),
                            space::md);
  bar_ = new PageMessageBar(this, &appClock());

  // An empty answer counts as a refusal here, so a risky rule goes in only on an explicit yes. The
  // general question below passes an empty answer on, and its callers treat it as no.
  confirmRisk = [this](QString warning) -> QCoro::Task<bool> {
    auto asking = showTipDialog(this, warning, this, localizedMessage("Add this rule?", "rulesRiskTitle"), true,
                                localizedMessage("Add it anyway", "rulesRiskConfirm"),
                                localizedMessage("Let me think again", "rulesRiskKeep"));
    co_return (co_await std::move(asking)).value_or(false);
  };
  confirm = [this](QString title, QString text, QString confirmLabel) -> QCoro::Task<std::optional<bool>> {
    auto asking = showTipDialog(this, text, this, title, true, confirmLabel);
    co_return co_await std::move(asking);
  };
  ruleDialog = [this](UserRuleDialogSpec spec) { return showUserRuleDialog(this, std::move(spec)); };
  wizard = [this] { return showRuleWizard(this); };
  reviewRisky = [this](std::vector<std::pair<ParsedRuleLine, QString>> risky) {
    return showRiskyBatchDialog(this, std::move(risky));
  };

  // The banner and the count follow the pause switch, the body the list.
  // A change while parts are still to come builds the page whole.
  subscriptions_.push_back(service_.rules.listen([this](const QList<UserRule>&, const QList<UserRule>&) {
    // refreshRows() works on the widgets of a finished build, so it is not tried before the page
    // is whole. It answers false before changing a widget, which leaves rebuild() free to start
    // over.
    if (!isWhole() || !refreshRows()) rebuild();
  }));
  subscriptions_.push_back(service_.paused.listen([this](const bool&, const bool&) { rebuildBanner(); }));
  buildInParts(rebuildParts());
  // Rules already loaded are the ones just built: a second build would
  // double the page's first show.
  if (service_.loaded()) return;
  // The lambda captures nothing: the page and the service are parameters, which are copied into
  // the coroutine's frame. Captures would live in the temporary closure and be gone after the
  // first suspension. The QPointer turns null if the page is closed while the rules are loading.
  [](QPointer<CustomRulesPage> self, UserRuleService* rules) -> QCoro::Task<> {
    auto loading = rules->ensureLoaded();
    co_await std::move(loading);
    if (self) self->rebuild();
  }(this, &service_);
}

CustomRulesPage::~CustomRulesPage() {
  // A change made just before leaving still reaches the core now, not at
  // some later apply.
  if (dirty_ && ports_.applyProfile) {
    dirty_ = false;
    ports_.applyProfile();
  }
}

// Null until the part that makes this target's section has run: a build empties the list first and
// then adds one section at a time.
RuleSectionView* CustomRulesPage::section(UserRuleTarget target) const {
  for (const Section& s : sections_)
    if (s.target == target) return s.view;
  return nullptr;
}

// The mode decides whether a section's view is given a reorder action, and that is settled when
// the section is built. Refreshing the rows would not change it, so the page is built again.
void CustomRulesPage::setAdvancedMode(bool on) {
  advanced_ = on;
  rebuild();
}

void CustomRulesPage::showMessage(const QString& text) { bar_->showMessage(text); }

// Fills the widgets that the first build part creates, and returns early when there is no banner
// yet. It runs at the end of a build, after a refresh of the rows and whenever the pause flag
// changes.
void CustomRulesPage::rebuildBanner() {
  if (!banner_) return;
  const bool paused = service_.paused.value();
  const ColorScheme& s = Theme::current().scheme();
  bannerTitle_->setText(paused ? localizedMessage("Custom rules are paused", "rulesPausedTitle")
                               : localizedMessage("Use custom rules", "rulesActiveTitle"));
  bannerSubtitle_->setText(paused ? localizedMessage("The rules below do not take effect for now.", "rulesPausedSubtitle")
                                  : localizedMessage("When on, the enabled rules below take effect.", "rulesActiveSubtitle"));
  banner_->setStyleSheet(QStringLiteral("#rulesBanner{background:%1;border-radius:%2px;}")
                             .arg(colour(paused ? s.errorContainer : s.surfaceContainerHigh))
                             .arg(radius::lg));
  // Without the blocker, setChecked() would emit toggled, and its handler would send the state
  // back to the service and schedule an apply as if the user had pressed the switch. Signals stay
  // blocked until this method returns.
  const QSignalBlocker quiet(bannerSwitch_);
  bannerSwitch_->setChecked(!paused);
  const QList<UserRule> rules = service_.rules.value();
  // A rule is in effect when it is enabled and has no recorded error. With 5 rules, one switched
  // off and another enabled but faulty, the text reads 3 in effect / 5 in all; a rule that is both
  // off and faulty is left out just once.
  const auto active = std::count_if(rules.begin(), rules.end(),
                                    [](const UserRule& r) { return r.enabled && !r.lastError; });
  if (paused) {
    count_->setText(localizedMessage("The master switch is off: 0 in effect ({x} in all)", "rulesCountPaused",
                        {QString::number(rules.size())}));
    count_->setStyleSheet(QStringLiteral("color:%1;").arg(s.error.name()));
  } else {
    count_->setText(localizedMessage("{x} in effect / {y} in all", "rulesCountActive",
                        {QString::number(active), QString::number(rules.size())}));
    count_->setStyleSheet(QStringLiteral("color:%1;").arg(s.onSurfaceVariant.name()));
  }
}

namespace {
// The stable sort leaves rules of equal order as they stood in the list, so their rows don't
// change places between redraws. Rules A, B and C with orders 2, 1 and 1 come out as B, C, A.
QList<UserRule> ofTarget(const QList<UserRule>& rules, UserRuleTarget target) {
  QList<UserRule> out;
  for (const UserRule& r : rules)
    if (r.target == target) out << r;
  std::stable_sort(out.begin(), out.end(), [](const UserRule& a, const UserRule& b) { return a.order < b.order; });
  return out;
}
}  // namespace

// Compares the shape of the page with the new list before writing anything, so a false answer
// leaves the widgets untouched. The shape is the mode, whether there is an error card, and which
// sections show their placeholder. Going from 1 rule to 2 in a section is a refresh; going from 0
// to 1 or from 1 to 0 needs a build.
bool CustomRulesPage::refreshRows() {
  if (sections_.empty() || builtAdvanced_ != advanced_) return false;
  const QList<UserRule> rules = service_.rules.value();
  QList<UserRule> erroring;
  for (const UserRule& r : rules)
    if (r.lastError) erroring << r;
  // Only presence is compared: errors_ is null when the page was built without the card. The first
  // faulty rule, or the last one put right, therefore changes the layout, while 2 errors becoming
  // 3 only changes rows and title.
  if ((errors_ != nullptr) != !erroring.isEmpty()) return false;
  std::vector<QList<UserRule>> lists;
  for (const Section& section : sections_) {
    lists.push_back(ofTarget(rules, section.target));
    if ((section.empty != nullptr) != lists.back().isEmpty()) return false;
  }
  if (errors_) {
    errors_->setRules(erroring);
    errorTitle_->setText(formatErrorsTitle(erroring.size()));
  }
  // The lists were gathered by walking sections_ in order, so the same index fits both.
  for (size_t i = 0; i < sections_.size(); ++i) sections_[i].view->setRules(lists[i]);
  rebuildBanner();
  return true;
}

// Runs the parts of a new build one after another in the same call, so the page is complete on
// return. The first of them clears what the earlier build left.
void CustomRulesPage::rebuild() {
  // Parts not yet built belong to the build this one replaces.
  dropParts();
  for (std::function<void()>& part : rebuildParts()) part();
}

// The handlers take the rule by value, and the coroutine they start keeps its copy while a dialog
// is open, even if the list is redrawn meanwhile. The tasks are not awaited here, so each
// coroutine has to check for itself whether the page still exists.
RuleRowActions CustomRulesPage::rowActions() {
  RuleRowActions rowActions;
  rowActions.edit = [this](UserRule r) { editRule(std::move(r)); };
  rowActions.setEnabled = [this](UserRule r, bool on) { switchRule(std::move(r), on); };
  rowActions.remove = [this](UserRule r) { confirmDelete(std::move(r)); };
  return rowActions;
}

// The parts pass state to each other through members and must run in order: the first empties the
// column and sections_, the next ones append to them, and the last fills in the banner that the
// first created.
std::vector<std::function<void()>> CustomRulesPage::rebuildParts() {
  // The banner and introduction, the error card, each section, and the
  // close: a part each, so the page built ahead takes them a turn at a time.
  std::vector<std::function<void()>> parts;
  // One snapshot is shared by the error card and the sections, so they agree on the rules even
  // when they are built in different turns. The shared pointer keeps it alive until the last part
  // holding it is gone. A change in between reaches the listener, which builds anew from the
  // current list.
  const auto rules = std::make_shared<const QList<UserRule>>(service_.rules.value());
  parts.push_back([this] {
    // Records which mode this build is for; refreshRows() compares it with advanced_ to see
    // whether the page still fits.
    builtAdvanced_ = advanced_;
    // deleteLater() waits for the event loop, so the old widgets are hidden first and don't show
    // among the new ones. They are not deleted on the spot because a press on one of them may be
    // what led to this build.
    while (QLayoutItem* item = column_->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        w->hide();
        w->deleteLater();
      }
      delete item;
    }
    // The views these entries point to were just handed over for deletion, so the pointers are
    // dropped before new sections are added.
    sections_.clear();

    const ColorScheme& s = Theme::current().scheme();

    // The master switch.
    banner_ = new QWidget;
    banner_->setObjectName(QStringLiteral("rulesBanner"));
    banner_->setAttribute(Qt::WA_StyledBackground);
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(space::lg, space::md, space::lg, space::md);
    auto* bannerText = new QVBoxLayout;
    bannerTitle_ = plainLabel();
    bannerTitle_->setFont(Theme::current().font(TextRole::titleSmall));
    bannerSubtitle_ = plainLabel();
    bannerSubtitle_->setFont(Theme::current().font(TextRole::bodySmall));
    bannerText->addWidget(bannerTitle_);
    bannerText->addWidget(bannerSubtitle_);
    bannerRow->addLayout(bannerText, 1);
    bannerSwitch_ = new SwitchControl;
    bannerSwitch_->setObjectName(QStringLiteral("rulesMasterSwitch"));
    bannerSwitch_->setCheckable(true);
    // The switch means in use while the service keeps paused, hence the negation here and in
    // rebuildBanner(). Switching it off calls setPaused(true).
    connect(bannerSwitch_, &QAbstractButton::toggled, this, [this](bool on) { setPaused(!on); });
    bannerRow->addWidget(bannerSwitch_);
    column_->addWidget(banner_);

    // The introduction and its count.
    auto* intro = new QWidget;
    auto* introBox = new QVBoxLayout(intro);
    introBox->setContentsMargins(0, 0, 0, 0);
    auto* introText = plainLabel(
        localizedMessage("Addresses added here can go over the local network (bypassing the proxy), be forced through the "
            "proxy, or be blocked. The rules stay on this computer, never change your account's configuration, and "
            "survive every refresh of the lines.",
            "rulesIntro"));
    introText->setWordWrap(true);
    introBox->addWidget(introText);
    auto* countRow = new QHBoxLayout;
    count_ = plainLabel();
    count_->setObjectName(QStringLiteral("rulesCount"));
    countRow->addWidget(count_, 1);
    countRow->addWidget(textButton(localizedMessage("Examples", "rulesExamples"), QStringLiteral("rulesExamples"),
                                   [this] { showExamples(); }));
    introBox->addLayout(countRow);
    column_->addWidget(card(intro, s.surfaceContainerLow));

    // The internal network.
    auto* entry = new QWidget;
    auto* entryRow = new QHBoxLayout(entry);
    entryRow->setContentsMargins(space::md, space::sm, space::md, space::sm);
    auto* entryIcon = plainLabel();
    entryIcon->setPixmap(iconPixmap(IconName::globe, s.primary, 24, devicePixelRatioF()));
    entryRow->addWidget(entryIcon);
    auto* entryText = new QVBoxLayout;
    entryText->addWidget(plainLabel(localizedMessage("Manage internal network", "rulesInternalNetwork")));
    auto* entrySub = plainLabel(localizedMessage("Company or home network not reachable? Set up its domain suffixes and ranges "
                                    "here in one place.",
                                    "rulesInternalNetworkSub"));
    entrySub->setWordWrap(true);
    entrySub->setFont(Theme::current().font(TextRole::bodySmall));
    entryText->addWidget(entrySub);
    entryRow->addLayout(entryText, 1);
    auto* chevron = plainLabel();
    chevron->setPixmap(iconPixmap(IconName::chevronRight, s.onSurfaceVariant, 20, devicePixelRatioF()));
    entryRow->addWidget(chevron);
    auto* entryCard = new SelectableCard(entry, SelectableCard::Kind::outlined, false, [this] {
      // Ports are optional, and calling an empty std::function would throw, so each use tests the
      // port first.
      if (ports_.openInternalNetwork) ports_.openInternalNetwork();
    });
    entryCard->setObjectName(QStringLiteral("internalNetworkEntry"));
    column_->addWidget(entryCard);
  });
  parts.push_back([this, rules] {
    const ColorScheme& s = Theme::current().scheme();
    const RuleRowActions rowActions = this->rowActions();
    // The rules whose format is wrong.
    QList<UserRule> erroring;
    for (const UserRule& r : *rules)
      if (r.lastError) erroring << r;
    // The first part has already removed the old card, so the pointer is reset before the test. It
    // stays null when no rule is faulty, which refreshRows() reads as a page without the card.
    errors_ = nullptr;
    if (!erroring.isEmpty()) {
      auto* box = new QWidget;
      auto* boxColumn = new QVBoxLayout(box);
      boxColumn->setContentsMargins(0, 0, 0, 0);
      auto* head = new QHBoxLayout;
      auto* warn = plainLabel();
      warn->setPixmap(iconPixmap(IconName::warning, s.error, 20, devicePixelRatioF()));
      head->addWidget(warn);
      errorTitle_ = plainLabel(formatErrorsTitle(erroring.size()));
      errorTitle_->setStyleSheet(QStringLiteral("color:%1;").arg(s.error.name()));
      head->addWidget(errorTitle_, 1);
      boxColumn->addLayout(head);
      errors_ = new RuleSectionView;
      errors_->setObjectName(QStringLiteral("rulesErrorSection"));
      errors_->setSwitchesLocked(true);
      RuleRowActions errorActions = rowActions;
      errorActions.remove = [this](UserRule r) { confirmDelete(std::move(r)); };
      errors_->setActions(errorActions);
      // A faulty rule is listed here and again in its own section, because ofTarget() filters by
      // target alone.
      errors_->setRules(erroring);
      boxColumn->addWidget(errors_);
      column_->addWidget(card(box, s.errorContainer));
    }
  });
  for (const SectionText& section : kSections) {
    // `text` is the address of a table entry, so it is still valid when the part runs long after
    // the loop has ended.
    parts.push_back([this, rules, text = &section] {
      const ColorScheme& s = Theme::current().scheme();
      const RuleRowActions rowActions = this->rowActions();
      auto* box = new QWidget;
      auto* boxColumn = new QVBoxLayout(box);
      boxColumn->setContentsMargins(0, 0, 0, 0);
      boxColumn->setSpacing(space::xs);
      auto* head = new QHBoxLayout;
      auto* titles = new QVBoxLayout;
      auto* title = plainLabel(localizedMessage(text->title, text->titleKey));
      title->setFont(Theme::current().font(TextRole::titleMedium));
      auto* subtitle = plainLabel(localizedMessage(text->subtitle, text->subtitleKey));
      subtitle->setWordWrap(true);
      subtitle->setFont(Theme::current().font(TextRole::bodySmall));
      subtitle->setStyleSheet(QStringLiteral("color:%1;").arg(s.onSurfaceVariant.name()));
      titles->addWidget(title);
      titles->addWidget(subtitle);
      head->addLayout(titles, 1);
      const UserRuleTarget target = text->target;
      // Blocking starts with the wizard, which picks between an app, a website and a bulk list;
      // the other two targets go straight to the rule dialog. The target is captured by value
      // because the button outlives this part.
      QPushButton* add = tonalButton(localizedMessage("Add", "rulesAdd"), QStringLiteral("rulesAdd"), [this, target] {
        if (target == UserRuleTarget::reject) {
          startWizard();
        } else {
          addToTarget(target);
        }
      });
      add->setIcon(icon(IconName::add, s.onSecondaryContainer, 18));
      head->addWidget(add, 0, Qt::AlignTop);
      boxColumn->addLayout(head);

      const QList<UserRule> listed = ofTarget(*rules, target);
      // `empty` is set only when the section has no rules. refreshRows() compares it with the new
      // list to tell whether placeholder and rows would have to change places.
      Section section{target};
      if (listed.isEmpty()) {
        auto* empty = new QWidget;
        auto* emptyColumn = new QVBoxLayout(empty);
        emptyColumn->setContentsMargins(0, space::sm, 0, space::sm);
        auto* placeholder = plainLabel(localizedMessage("Nothing added yet; click Add to begin", "rulesSectionEmpty"));
        placeholder->setStyleSheet(QStringLiteral("color:%1;").arg(s.onSurfaceVariant.name()));
        auto* example = plainLabel(localizedMessage(text->example, text->exampleKey));
        QFont mono(QString::fromLatin1(kMonoFontFamily));
        mono.setPixelSize(static_cast<int>(Theme::current().fontPixelSize(TextRole::bodySmall)));
        example->setFont(mono);
        example->setWordWrap(true);
        example->setStyleSheet(QStringLiteral("color:%1;").arg(s.onSurfaceVariant.name()));
        emptyColumn->addWidget(placeholder);
        emptyColumn->addWidget(example);
        boxColumn->addWidget(empty);
        section.empty = empty;
      }
      // A view is made for an empty section too and merely hidden, so section() and refreshRows()
      // find one for each section that has been built.
      section.view = new RuleSectionView;
      section.view->setObjectName(QStringLiteral("rulesSection_") + memberName(target));
      RuleRowActions actions = rowActions;
      // Outside advanced mode the action stays unset. The target goes along with the ids because
      // the service call reorders the rules of one target.
      if (advanced_)
        actions.reorder = [this, target](std::vector<int64_t> ids) { reorder(target, std::move(ids)); };
      section.view->setActions(actions);
      section.view->setRules(listed);
      section.view->setVisible(!listed.isEmpty());
      boxColumn->addWidget(section.view);
      column_->addWidget(card(box, s.surfaceContainerLow));
      sections_.push_back(section);
    });
  }
  parts.push_back([this] {
    // The stretch takes up the spare height, so the cards keep to the top when the list is short.
    column_->addStretch(1);
    // Gives the banner its texts, switch position and count, which the first part created blank.
    rebuildBanner();
  });
  return parts;
}

// Each choice leads to a way of adding with the block target: an app presets matching by process,
// a website matching by suffix, and the blocklist opens the bulk page. Closing the wizard without
// a choice adds nothing.
QCoro::Task<> CustomRulesPage::startWizard() {
  QPointer<CustomRulesPage> self(this);
  auto asking = wizard();
  const std::optional<RuleWizardChoice> choice = co_await std::move(asking);
  if (!self || !choice) co_return;
  switch (*choice) {
    case RuleWizardChoice::blockApp: {
      auto adding = addToTarget(UserRuleTarget::reject, UserRuleMatch::process);
      co_await std::move(adding);
      break;
    }
    case RuleWizardChoice::blockWebsite: {
      auto adding = addToTarget(UserRuleTarget::reject, UserRuleMatch::suffix);
      co_await std::move(adding);
      break;
    }
    case RuleWizardChoice::bulkBlocklist:
      bulkAdd(UserRuleTarget::reject);
      break;
  }
}

// The items are put together on each opening, so the tick in front of the advanced mode reflects
// the mode at that moment.
void CustomRulesPage::openMenu() {
  QList<PopupMenuItemSpec> items;
  items << PopupMenuItemSpec{(advanced_ ? QStringLiteral("✓ ") : QString()) + localizedMessage("Advanced mode", "rulesAdvanced"),
                             std::nullopt, [this] { setAdvancedMode(!advanced_); }};
  items << PopupMenuItemSpec{localizedMessage("Manage internal network", "rulesInternalNetwork"), IconName::globe, [this] {
                               if (ports_.openInternalNetwork) ports_.openInternalNetwork();
                             }};
  // From the menu the bulk page starts with direct as its default target; from the wizard it
  // starts with reject.
  items << PopupMenuItemSpec{localizedMessage("Add in bulk", "rulesBulkAdd"), IconName::add,
                             [this] { bulkAdd(UserRuleTarget::direct); }};
  items << PopupMenuItemSpec{localizedMessage("View generated rules", "rulesPreview"), IconName::rule,
                             [this] { showCoreRulePreview(); }};
  items << PopupMenuItemSpec{localizedMessage("Copy rules for support", "rulesCopyExport"), IconName::copy,
                             [this] { copyExport(); }};
  items << PopupMenuItemSpec{localizedMessage("Clear all", "rulesClearAll"), IconName::remove, [this] { confirmClearAll(); },
                             true};
  // The button is looked up by the object name given in the constructor. Should it not be found,
  // the menu is anchored to the page itself.
  QWidget* anchor = findChild<QToolButton*>(QStringLiteral("customRulesMenu"));
  openPopupMenu(anchor ? anchor : this, items);
}

// Call this after the service has finished a change, as ensureProcessLookup() reads the list
// straight away while the apply waits for the delay. dirty_ marks a change not yet applied: the
// timer clears it, or the destructor does if the page goes first. In that case the timer's
// callback finds its pointer empty and returns, so the profile is not applied twice.
void CustomRulesPage::scheduleRulesApply() {
  dirty_ = true;
  timer_ = appClock().startSingleShot(kRulesApplyDelay, [self = QPointer<CustomRulesPage>(this)] {
    if (!self) return;
    // Cleared before the call, so a change scheduled while the profile is being applied sets the
    // flag again and is not lost.
    self->dirty_ = false;
    if (self->ports_.applyProfile) self->ports_.applyProfile();
  });
  ensureProcessLookup();
}

// Switches process lookup to always as soon as an enabled rule matches by process, whether or not
// the rules are paused. It works in one direction only: deleting the last such rule leaves the
// mode as it is. Both ports are needed, one to read the mode and one to set it.
void CustomRulesPage::ensureProcessLookup() {
  // An exception from reading or setting the mode is logged and stops here, so it doesn't reach
  // the action that scheduled the apply, and the timer already started still runs.
  try {
    const QList<UserRule> rules = service_.rules.value();
    const bool needed = std::any_of(rules.begin(), rules.end(), [](const UserRule& r) {
      return r.enabled && r.match == UserRuleMatch::process;
    });
    if (!needed || !ports_.findProcessMode || !ports_.setFindProcessMode) return;
    // Returning here also skips the message, so the user is told only when the mode really
    // changes.
    if (ports_.findProcessMode() == FindProcessMode::always) return;
    ports_.setFindProcessMode(FindProcessMode::always);
    showMessage(localizedMessage("\"Find process\" was turned on so that application rules take effect",
                    "rulesFindProcessOn"));
  } catch (...) {
    appLog(QStringLiteral("[rules] turning on process lookup failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

// Answers true at once when there is nothing to warn about, and otherwise with the user's choice.
// If the page is gone by then the answer is false, so a caller that tests the result goes no
// further.
QCoro::Task<bool> CustomRulesPage::riskAccepted(UserRule candidate) {
  // Without the port the check gets default-constructed facts, not an empty optional.
  const std::optional<DesktopLanFacts> lan = ports_.desktopLan ? ports_.desktopLan() : DesktopLanFacts{};
  const auto warning = ruleRiskWarning(candidate.match, candidate.pattern, candidate.target, lan);
  if (!warning) co_return true;
  QPointer<CustomRulesPage> self(this);
  auto asking = confirmRisk(*warning);
  const bool yes = co_await std::move(asking);
  co_return self && yes;
}

// Asks for the rule, checks its risk, stores it and schedules the apply; a cancelled dialog or a
// refused warning ends it before anything is stored. The target saved is the one in the dialog's
// answer, while the argument only sets what the dialog starts with.
QCoro::Task<> CustomRulesPage::addToTarget(UserRuleTarget target, std::optional<UserRuleMatch> preset) {
  QPointer<CustomRulesPage> self(this);
  UserRuleDialogSpec spec{target, std::nullopt, preset, appClock().nowMs()};
  auto asking = ruleDialog(spec);
  const std::optional<UserRule> candidate = co_await std::move(asking);
  if (!self || !candidate) co_return;
  auto checking = riskAccepted(*candidate);
  // The page is tested after the wait, not before, since it can be closed while the question is
  // open.
  if (!co_await std::move(checking) || !self) co_return;
  auto adding = service_.addRule(candidate->enabled, candidate->match, candidate->pattern, candidate->target);
  const std::optional<UserRule> added = co_await std::move(adding);
  if (!self) co_return;
  // An empty result is taken to mean that the list is full, so the user gets the message and no
  // apply is scheduled.
  if (!added) {
    showMessage(localizedMessage("The limit of 500 rules is reached; delete some first", "rulesLimitReached"));
    co_return;
  }
  scheduleRulesApply();
}

// The dialog can answer with nothing, with a deletion marker or with the edited rule. The id is
// taken from the original rule, and the risk check looks at the edited values, so a harmless rule
// changed into a risky one is asked about before it is saved.
QCoro::Task<> CustomRulesPage::editRule(UserRule rule) {
  QPointer<CustomRulesPage> self(this);
  auto asking = ruleDialog(UserRuleDialogSpec{rule.target, rule, std::nullopt, appClock().nowMs()});
  const std::optional<UserRule> candidate = co_await std::move(asking);
  if (!self || !candidate) co_return;
  // Has to come before the risk check and the update, which would treat the marker as a rule to
  // save.
  if (isRuleDeletionMarker(*candidate)) {
    auto deleting = service_.deleteRule(rule.id);
    co_await std::move(deleting);
    if (!self) co_return;
    scheduleRulesApply();
    // No confirmation was asked, so the deletion can be taken back.
    UserRuleService* service = &service_;
    bar_->showMessage(localizedMessage("Deleted \"{x}\"", "rulesDeleted", {rule.pattern}),
                      MessageBarAction{localizedMessage("Undo", "rulesUndo"), [self, service, rule] {
                                         // As in the constructor, the values are passed as
                                         // parameters so that they live in the coroutine's frame.
                                         // The service is reached through its own pointer and not
                                         // through the page, which may be gone once the restore
                                         // ends.
                                         [](QPointer<CustomRulesPage> page, UserRuleService* rules,
                                            UserRule restored) -> QCoro::Task<> {
                                           auto restoring = rules->restoreRule(restored);
                                           const bool back = co_await std::move(restoring);
                                           // Only a rule that really came back calls for another
                                           // apply.
                                           if (page && back) page->scheduleRulesApply();
                                         }(self, service, rule);
                                       }});
    co_return;
  }
  auto checking = riskAccepted(*candidate);
  if (!co_await std::move(checking) || !self) co_return;
  auto updating = service_.updateRule(rule.id, candidate->enabled, candidate->target, candidate->match,
                                      candidate->pattern);
  co_await std::move(updating);
  if (self) scheduleRulesApply();
}

// Sends just the id and the new flag. The risk question belongs to new or edited rules and is not
// asked here.
QCoro::Task<> CustomRulesPage::switchRule(UserRule rule, bool enabled) {
  QPointer<CustomRulesPage> self(this);
  auto updating = service_.updateRule(rule.id, enabled);
  co_await std::move(updating);
  if (self) scheduleRulesApply();
}

// Asks first and therefore offers no undo, the reverse of a deletion from the edit dialog. Closing
// the question without an answer keeps the rule.
QCoro::Task<> CustomRulesPage::confirmDelete(UserRule rule) {
  QPointer<CustomRulesPage> self(this);
  auto asking = confirm(localizedMessage("Delete rule", "rulesDeleteTitle"),
                        localizedMessage("Delete \"{x}\"?", "rulesDeleteText", {rule.pattern}), localizedMessage("Delete", "rulesDelete"));
  const std::optional<bool> yes = co_await std::move(asking);
  if (!self || !yes.value_or(false)) co_return;
  auto deleting = service_.deleteRule(rule.id);
  co_await std::move(deleting);
  if (self) scheduleRulesApply();
}

// The rows are not moved here: the service's new list comes back through the listener and redraws
// them.
QCoro::Task<> CustomRulesPage::reorder(UserRuleTarget target, std::vector<int64_t> ids) {
  QPointer<CustomRulesPage> self(this);
  auto moving = service_.reorderTarget(target, std::move(ids));
  co_await std::move(moving);
  if (self) scheduleRulesApply();
}

// Reached from the banner's switch. The banner's colour and texts follow when the service's flag
// changes, and the apply is scheduled once the service call has finished.
QCoro::Task<> CustomRulesPage::setPaused(bool paused) {
  QPointer<CustomRulesPage> self(this);
  auto setting = service_.setPaused(paused);
  co_await std::move(setting);
  if (self) scheduleRulesApply();
}

// Anything but a clear yes leaves the rules alone. The whole removal leads to a single apply, not
// one for each rule.
QCoro::Task<> CustomRulesPage::confirmClearAll() {
  QPointer<CustomRulesPage> self(this);
  auto asking = confirm(localizedMessage("Clear all", "rulesClearAll"),
                        localizedMessage("Every custom rule will be deleted. This cannot be undone.", "rulesClearText"),
                        localizedMessage("Clear all", "rulesClearAll"));
  const std::optional<bool> yes = co_await std::move(asking);
  if (!self || !yes.value_or(false)) co_return;
  auto clearing = service_.clearAll();
  co_await std::move(clearing);
  if (self) scheduleRulesApply();
}

// If the page is closed while the export is running, the clipboard keeps what it had and no
// message appears.
QCoro::Task<> CustomRulesPage::copyExport() {
  QPointer<CustomRulesPage> self(this);
  auto exporting = service_.exportText();
  const QString text = co_await std::move(exporting);
  if (!self) co_return;
  QApplication::clipboard()->setText(text);
  showMessage(localizedMessage("The rules were copied: local rules only, ready to paste to support", "rulesCopied"));
}

// Compiles the current list just for display. The generator counts the ids 1, 2, 3 and so on for
// this call alone, and only the text of the entries is shown. The lines are gathered before the
// dialog opens, so they show the rules as they were at that moment.
QCoro::Task<> CustomRulesPage::showCoreRulePreview() {
  const QList<UserRule> rules = service_.rules.value();
  int64_t next = 0;
  const UserRuleCompilation compiled =
      compileUserRules(std::vector<UserRule>(rules.begin(), rules.end()), true, [&next] { return ++next; });
  QStringList lines;
  for (const Rule& entry : compiled.entries) lines << entry.value;
  auto showing = showRulePreviewDialog(this, lines);
  co_await std::move(showing);
}

QCoro::Task<> CustomRulesPage::showExamples() {
  auto showing = showRuleExamplesDialog(this);
  co_await std::move(showing);
}

// The bulk page calls back after it has left the navigator, when this page may no longer exist, so
// the callback holds a QPointer and drops the result in that case.
void CustomRulesPage::bulkAdd(UserRuleTarget defaultTarget) {
  QPointer<CustomRulesPage> self(this);
  auto* page = new BulkAddRulesPage(defaultTarget, [self](ParsedRuleText parsed) {
    if (self) self->addParsed(std::move(parsed));
  });
  // The new page has no parent: the port takes it over, and without a port it is deleted here so
  // that it doesn't leak.
  if (ports_.pushPage) ports_.pushPage(page);
  else delete page;
}

// Picks out the risky lines, asks about them in one go, then stores what is left as one batch.
// Take 10 lines, 1 with an error and 2 risky: keeping the risky ones sends all 10 to the service,
// dropping them sends 8 with the faulty line among them, and cancelling sends none.
QCoro::Task<> CustomRulesPage::addParsed(ParsedRuleText parsed) {
  QPointer<CustomRulesPage> self(this);
  if (parsed.lines.empty()) {
    showMessage(localizedMessage("No rules were entered", "rulesNoneEntered"));
    co_return;
  }
  const std::optional<DesktopLanFacts> lan = ports_.desktopLan ? ports_.desktopLan() : DesktopLanFacts{};
  std::vector<std::pair<ParsedRuleLine, QString>> risky;
  // One flag per input line, so the lines can be filtered by position later without comparing
  // rules.
  std::vector<bool> isRisky(parsed.lines.size(), false);
  for (size_t i = 0; i < parsed.lines.size(); ++i) {
    const ParsedRuleLine& line = parsed.lines[i];
    // A faulty line skips the risk check but stays in the batch, so it still reaches
    // addRulesBulk().
    if (line.error) continue;
    if (auto warning = ruleRiskWarning(line.match, line.pattern, line.target, lan)) {
      risky.emplace_back(line, *warning);
      isRisky[i] = true;
    }
  }
  std::vector<ParsedRuleLine> batch = parsed.lines;
  if (!risky.empty()) {
    auto asking = reviewRisky(risky);
    const std::optional<bool> keep = co_await std::move(asking);
    // An empty answer cancels the whole batch, harmless lines included, whereas a plain no removes
    // just the risky ones.
    if (!self || !keep) co_return;
    if (!*keep) {
      batch.clear();
      for (size_t i = 0; i < parsed.lines.size(); ++i)
        if (!isRisky[i]) batch.push_back(parsed.lines[i]);
    }
  }
  // Empty input has already returned above, so the batch can only be empty here when each line was
  // risky and the user dropped them all.
  if (batch.empty()) {
    showMessage(localizedMessage("Every risky rule was cancelled", "rulesAllRiskyRemoved"));
    co_return;
  }
  auto adding = service_.addRulesBulk(std::move(batch));
  const BulkAddResult result = co_await std::move(adding);
  if (!self) co_return;
  // When nothing was added there is no change to apply, but the summary is still shown.
  if (!result.added.empty()) scheduleRulesApply();
  // Pieces with nothing to report are left out: 8 added, 1 skipped and 2 blank lines read "Added
  // 8, skipped 1, ignored 2 empty lines", while 8 added alone reads "Added 8".
  QString text = localizedMessage("Added {x}", "rulesBulkAdded", {QString::number(result.added.size())});
  if (!result.skipped.isEmpty())
    text += localizedMessage(", skipped {x}", "rulesBulkSkipped", {QString::number(result.skipped.size())});
  if (parsed.ignored > 0) text += localizedMessage(", ignored {x} empty lines", "rulesBulkIgnored", {QString::number(parsed.ignored)});
  if (result.limitReached) text += localizedMessage(" (limit reached)", "rulesBulkLimit");
  showMessage(text);
}

}  // namespace quorvex
