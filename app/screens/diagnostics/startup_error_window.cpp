/*
 * Shows the window for a failed start: advice, up to three action buttons, a menu for further
 * actions, and a foldable technical panel. The constructor settles the advice once and builds the
 * frame, then rebuild() draws the body from that advice and the fold state. Buttons and menu
 * entries all lead to run(), which calls the injected callbacks and reports through the notice
 * callback. Callbacks that are tested before use may be left empty.
 */
#include "screens/diagnostics/startup_error_window.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/async/failure.h"
#include "foundation/json/enum_desc.h"
#include "foundation/logging/app_log.h"
#include "shell/exit/safe_exit_page.h"
#include "l10n/localized_message.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/page/popup_menu.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/widgets/flow_layout.h"

namespace quorvex {

namespace {

const ColorScheme& scheme() { return Theme::current().scheme(); }

// Wraps, and lets the mouse select the text so a user can copy part of a message. The font comes
// from the theme role; a caller that needs another one sets it afterwards, as the technical panel
// does.
QLabel* textOf(const QString& text, TextRole role, bool bold = false) {
  auto* label = plainLabel(text);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont font = Theme::current().font(role);
  if (bold) font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

IconName actionIcon(StartupFailureActionKind kind) {
  switch (kind) {
    case StartupFailureActionKind::openInstallFolder:
    case StartupFailureActionKind::openDataFolder: return IconName::chevronRight;
    case StartupFailureActionKind::openSystemSettings: return IconName::settings;
    case StartupFailureActionKind::exit: return IconName::close;
    case StartupFailureActionKind::contactSupport: return IconName::help;
    case StartupFailureActionKind::copyDiagnostics: return IconName::copy;
  }
  // Reached only by a value outside the listed kinds. The switch has no default, so a compiler can
  // warn when a new kind lacks an icon.
  return IconName::info;
}

// Gives each kind a fixed, untranslated name, unlike the label, which comes with the action. A new
// kind needs an entry here as well as in actionIcon().
QString actionName(StartupFailureActionKind kind) {
  switch (kind) {
    case StartupFailureActionKind::openInstallFolder: return QStringLiteral("openInstallFolder");
    case StartupFailureActionKind::openDataFolder: return QStringLiteral("openDataFolder");
    case StartupFailureActionKind::openSystemSettings: return QStringLiteral("openSystemSettings");
    case StartupFailureActionKind::exit: return QStringLiteral("exit");
    case StartupFailureActionKind::contactSupport: return QStringLiteral("contactSupport");
    case StartupFailureActionKind::copyDiagnostics: return QStringLiteral("copyDiagnostics");
  }
  return {};
}

}  // namespace

// Builds the button that holds the actions left over from the row. The list and the callback are
// copied into the click handler, so the caller's list may go away before the menu opens.
QWidget* moreActionsMenu(const QList<StartupFailureAction>& actions,
                         std::function<void(StartupFailureAction)> onSelected) {
  QToolButton* button = iconButton(IconName::moreVert, localizedMessage("More actions", "startupErrMoreActions"), {});
  button->setObjectName(QStringLiteral("startupMoreActions"));
  QPointer<QToolButton> anchor(button);
  QObject::connect(button, &QToolButton::clicked, button, [anchor, actions, onSelected] {
    if (!anchor) return;
    QList<PopupMenuItemSpec> items;
    for (const StartupFailureAction& action : actions)
      items.append({action.label, actionIcon(action.kind), [onSelected, action] {
                      // Each entry carries its own copy of the action, so it still reports the
                      // right one after the loop and the menu's item list have ended.
                      if (onSelected) onSelected(action);
                    }});
    openPopupMenu(anchor, items);
  });
  return button;
}

// Takes finished strings and does no redaction itself, so the caller must pass detail that is fit
// to show. Phase fills {x} and category fills {y} in the first line.
QWidget* technicalDetailsPanel(const QString& detail, const QString& phase, const QString& category) {
  auto* box = new SharedCard(nullptr);
  box->setObjectName(QStringLiteral("startupTechnicalDetails"));
  box->setBackground(scheme().surfaceContainerHighest);
  box->column()->setContentsMargins(space::md, space::md, space::md, space::md);
  box->column()->setSpacing(space::sm);
  auto* line = textOf(localizedMessage("Phase: {x}  |  Category: {y}", "startupErrDetailsLine", {phase, category}), TextRole::bodySmall);
  line->setObjectName(QStringLiteral("startupDetailsLine"));
  line->setProperty("textRole", QStringLiteral("muted"));
  box->column()->addWidget(line);
  auto* text = textOf(detail, TextRole::bodySmall);
  text->setObjectName(QStringLiteral("startupDetailsText"));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  // Replaces the theme font that textOf() set, so the digest shows in the system's fixed-width
  // face at 12 pixels.
  text->setFont(mono);
  box->column()->addWidget(text);
  return box;
}

StartupErrorWindow::StartupErrorWindow(StartupErrorScreenInput input, StartupErrorActions actions, QWidget* parent)
    : QWidget(parent), input_(std::move(input)), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("startupErrorWindow"));
  // A supplied analysis is used as it is. Either way advice_ must be filled before rebuild() runs
  // below, since the body is drawn from it.
  if (input_.analysis) {
    advice_ = *input_.analysis;
  } else {
    // Once per screen: the catalogue's advice for an unknown phase.
    StartupDeviceInfo device;
    advice_ = analyzeStartupFailure(device, StartupError{QString(), input_.error}, input_.stackTrace, StartupStage::unknown);
  }
  setWindowTitle(localizedMessage("Quorvex could not start", "startupErrTitle"));
  auto* scroll = new QScrollArea;
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* frame = new PageScaffold(localizedMessage("Quorvex could not start", "startupErrTitle"), scroll);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame);
  QVBoxLayout* column = scrollingColumn(scroll, QMargins(space::xxl, space::lg, space::xxl, space::xxl), 0);
  auto* centre = new QHBoxLayout;
  auto* inner = new QWidget;
  // Caps the text width: in a wider window the layout leaves the spare room at the sides instead
  // of stretching the lines.
  inner->setMaximumWidth(720);
  holder_ = new QVBoxLayout(inner);
  holder_->setContentsMargins(0, 0, 0, 0);
  centre->addWidget(inner, 1);
  column->addLayout(centre);
  // Takes up the spare height, so short advice stays at the top.
  column->addStretch(1);
  rebuild();
  resize(720, 600);
}

// Draws the whole body anew: once from the constructor, then on each press of the details toggle.
// It needs holder_ and advice_ to be set already.
void StartupErrorWindow::rebuild() {
  if (content_) {
    holder_->removeWidget(content_);
    content_->hide();
    // The toggle that triggers a rebuild sits inside the old content, so deleting it at once would
    // destroy a button whose click is still being handled. Deletion waits for the event loop;
    // until then the old body is out of the layout and hidden.
    content_->deleteLater();
  }
  content_ = new QWidget;
  holder_->addWidget(content_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::md);

  auto* head = new QHBoxLayout;
  head->setSpacing(space::md);
  auto* mark = plainLabel();
  mark->setPixmap(iconPixmap(IconName::warning, scheme().error, 32, mark->devicePixelRatioF()));
  head->addWidget(mark, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(space::xs);
  auto* title = textOf(advice_.title, TextRole::titleLarge, true);
  title->setObjectName(QStringLiteral("title"));
  texts->addWidget(title);
  auto* summary = textOf(advice_.summary, TextRole::bodyMedium);
  summary->setObjectName(QStringLiteral("summary"));
  texts->addWidget(summary);
  head->addLayout(texts, 1);
  column->addLayout(head);

  if (!advice_.causes.isEmpty()) {
    QWidget* heading = failureSectionHeading(localizedMessage("Possible causes", "startupErrCauses"));
    heading->setObjectName(QStringLiteral("causesHeading"));
    column->addWidget(heading);
    for (int i = 0; i < advice_.causes.size(); ++i) column->addWidget(failureListItem(advice_.causes[i], i, false));
  }
  if (!advice_.steps.isEmpty()) {
    QWidget* heading = failureSectionHeading(localizedMessage("What you can do", "startupErrSteps"));
    heading->setObjectName(QStringLiteral("stepsHeading"));
    column->addWidget(heading);
    for (int i = 0; i < advice_.steps.size(); ++i) {
      QWidget* item = failureListItem(advice_.steps[i], i, true);
      item->setObjectName(QStringLiteral("step"));
      column->addWidget(item);
    }
  }

  // The handlers below keep a guarded pointer and do nothing once the window is gone.
  QPointer<StartupErrorWindow> self(this);
  auto* actionRow = new QWidget;
  actionRow->setObjectName(QStringLiteral("startupActions"));
  auto* flow = new FlowLayout(actionRow, space::md, space::sm);
  // Asked once per rebuild, to decide whether the folder button is enabled; run() asks again when
  // it is pressed.
  const QString installDir = actions_.installDir ? actions_.installDir() : QString();
  // The first three actions become buttons and the rest go to the menu. With five actions, indexes
  // 0 to 2 are drawn here and mid(3) passes on 3 and 4.
  for (int i = 0; i < advice_.actions.size() && i < 3; ++i) {
    const StartupFailureAction action = advice_.actions[i];
    auto press = [self, kind = action.kind] {
      if (self) self->run(kind);
    };
    // Copying is a plain text button at any position; otherwise the first action is filled and
    // later ones outlined. If copying comes first, no button in the row is filled.
    QPushButton* b = action.kind == StartupFailureActionKind::copyDiagnostics
                         ? textButton(action.label, actionName(action.kind), press)
                     : i == 0 ? filledButton(action.label, actionName(action.kind), press)
                              : outlinedButton(action.label, actionName(action.kind), press);
    // The icon colour follows the same choice: onPrimary only on the filled button, primary on the
    // others.
    b->setIcon(icon(actionIcon(action.kind), i == 0 && action.kind != StartupFailureActionKind::copyDiagnostics
                                                 ? scheme().onPrimary
                                                 : scheme().primary,
                    16));
    if (action.kind == StartupFailureActionKind::openInstallFolder && installDir.isEmpty()) b->setEnabled(false);
    if (action.kind == StartupFailureActionKind::openDataFolder && !input_.dataDir) b->setEnabled(false);
    flow->addWidget(b);
  }
  if (advice_.actions.size() > 3)
    flow->addWidget(moreActionsMenu(advice_.actions.mid(3), [self](StartupFailureAction action) {
      if (self) self->run(action.kind);
    }));
  column->addWidget(actionRow);

  auto* toggle = textButton(localizedMessage("Show technical details", "startupErrShowDetails"), QStringLiteral("startupDetailsToggle"), [self] {
    if (!self) return;
    // The flag must flip before the rebuild, which reads it to pick the arrow and decide whether
    // to add the panel.
    self->detailsOpen_ = !self->detailsOpen_;
    self->rebuild();
  });
  toggle->setIcon(icon(detailsOpen_ ? IconName::expandLess : IconName::expandMore, scheme().primary, 16));
  auto* toggleRow = new QHBoxLayout;
  toggleRow->addWidget(toggle);
  toggleRow->addStretch(1);
  column->addLayout(toggleRow);
  if (detailsOpen_)
    column->addWidget(technicalDetailsPanel(diagnosticsText(), memberName(advice_.stage), memberName(advice_.category)));
}

// Carries out one action for both the buttons and the menu. Menu entries are not disabled when a
// folder is missing, so the folder cases check again and answer with a notice.
void StartupErrorWindow::run(StartupFailureActionKind kind) {
  auto notice = [this](const QString& text) {
    if (actions_.notice) actions_.notice(text);
  };
  // The callbacks may throw, and an exception must not escape from a Qt click handler into the
  // event loop. It is turned into a failure notice instead.
  try {
    switch (kind) {
      case StartupFailureActionKind::exit:
        if (actions_.exit) actions_.exit();
        break;
      case StartupFailureActionKind::copyDiagnostics:
        // A missing callback and one that returns false end in the same failure notice.
        if (actions_.copyText && actions_.copyText(diagnosticsText())) notice(localizedMessage("Diagnostic information copied to the clipboard", "startupErrCopied"));
        else notice(localizedMessage("Failed: the clipboard is not available", "startupErrNoClipboard"));
        break;
      case StartupFailureActionKind::openInstallFolder: {
        const QString dir = actions_.installDir ? actions_.installDir() : QString();
        if (dir.isEmpty()) notice(localizedMessage("The install folder could not be found", "startupErrNoInstallDir"));
        else if (actions_.openFolder && actions_.openFolder(dir)) notice(localizedMessage("Install folder opened", "startupErrInstallDirOpened"));
        else notice(localizedMessage("The install folder could not be opened", "startupErrInstallDirFailed"));
        break;
      }
      case StartupFailureActionKind::openDataFolder:
        // The optional is read only after this test. Unlike the install folder, a data folder that
        // opens gives no notice.
        if (!input_.dataDir) notice(localizedMessage("The data folder is not available yet", "startupErrNoDataDir"));
        else if (!actions_.openFolder || !actions_.openFolder(*input_.dataDir)) notice(localizedMessage("The data folder could not be opened", "startupErrDataDirFailed"));
        break;
      case StartupFailureActionKind::openSystemSettings:
        // Opens nothing; it only points the user back to the steps on the screen.
        notice(localizedMessage("On this system, change the system settings by hand as described above", "startupErrSystemSettings"));
        break;
      case StartupFailureActionKind::contactSupport:
        if (actions_.contactSupport) actions_.contactSupport();
        break;
    }
  } catch (...) {
    notice(localizedMessage("Failed: {x}", "startupErrActionFailed", {describeException(std::current_exception())}));
  }
}

// Prefers the digest that came with the advice and redacts the raw error only when that is empty.
// The panel and the copy action both use it, so the copied text matches what is shown.
QString StartupErrorWindow::diagnosticsText() const {
  return advice_.redactedDigest.isEmpty() ? redactDigestText(input_.error) : advice_.redactedDigest;
}

// Closing the window runs the same callback as the exit action. The event is accepted first, so
// the window closes even without a callback.
void StartupErrorWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (actions_.exit) actions_.exit();
}

}  // namespace quorvex
