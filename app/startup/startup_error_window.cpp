/*
 * Builds the page shown after a failed start. The constructor lays everything out once, from the
 * analysis when there is one and otherwise from the bare error text, and that same choice decides
 * what the copy button puts on the clipboard. The exit button and closing the window both run the
 * caller's exit callback; the window does not quit the application itself.
 */
#include "startup/startup_error_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvex {

StartupErrorWindow::StartupErrorWindow(QString error,
                                       std::optional<StartupFailureAnalysis> analysis,
                                       std::optional<QString> dataDir,
                                       std::function<void()> onExit, QWidget* parent)
    : QWidget(parent),
      error_(std::move(error)),
      analysis_(std::move(analysis)),
      onExit_(std::move(onExit)) {
  setObjectName(QStringLiteral("startupErrorWindow"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(32, 28, 32, 24);
  layout->setSpacing(14);
  // The application's style sheet styles these by their properties; the
  // window may show before anything else of the interface exists.
  auto addLabel = [&](const QString& text, const char* name) {
    // Texts of a failure quote outside errors: shown as written.
    auto* label = new QLabel(this);
    // A label left on Qt's default AutoText would render an error that looks like HTML as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    return label;
  };
  if (analysis_) {
    setWindowTitle(analysis_->title);
    QLabel* title = addLabel(analysis_->title, "title");
    QFont font = title->font();
    // pixelSize() is -1 for a font sized in points, so the unit in use is the one scaled: 20 px
    // becomes 27 px.
    if (font.pixelSize() > 0)
      font.setPixelSize(qRound(font.pixelSize() * 1.35));
    else
      font.setPointSizeF(font.pointSizeF() * 1.35);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    addLabel(analysis_->summary, "summary");
    QStringList steps;
    // The number is put in before the text, so a "%1" inside a step is not taken for a
    // placeholder.
    for (int i = 0; i < analysis_->steps.size(); ++i)
      steps << QStringLiteral("%1. %2").arg(i + 1).arg(analysis_->steps[i]);
    addLabel(steps.join(QLatin1Char('\n')), "steps");
  } else {
    addLabel(error_, "error");
  }
  if (dataDir) addLabel(*dataDir, "dataDir")->setProperty("textRole", QStringLiteral("muted"));
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* copy = new QPushButton(startupFailureAction(StartupFailureActionKind::copyDiagnostics).label, this);
  copy->setObjectName(QStringLiteral("copyDiagnostics"));
  connect(copy, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(diagnosticsText()); });
  auto* exit = new QPushButton(startupFailureAction(StartupFailureActionKind::exit).label, this);
  exit->setObjectName(QStringLiteral("exit"));
  // Set before the first show: Qt does not re-evaluate property selectors when a dynamic property
  // changes later.
  copy->setProperty("kind", QStringLiteral("tonal"));
  exit->setProperty("kind", QStringLiteral("filled"));
  connect(exit, &QPushButton::clicked, this, [this] {
    if (onExit_) onExit_();
  });
  buttons->addWidget(copy);
  buttons->addWidget(exit);
  layout->addLayout(buttons);
  resize(560, 420);
}

// Without an analysis the error goes through redactDigestText, so the copied text can differ from
// the one on screen.
QString StartupErrorWindow::diagnosticsText() const {
  return analysis_ ? analysis_->redactedDigest : redactDigestText(error_);
}

// Exit and close each run the callback, so it must bear a second call.
void StartupErrorWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (onExit_) onExit_();
}

}  // namespace quorvex
