/*
 * Carries a screenshot program from start to exit code. The constructor prepares the output
 * folder, the services and the theme, and forEachVariant sets scheme and language before it hands
 * each variant to the caller. shootPage shows a page in a window and ends in saveFile, which
 * counts successes and remembers a failure for finish. The object owns the QApplication, so it has
 * to exist before the first widget is made.
 */
#include "shot_program.h"

#include <QDir>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdio>

#include "gallery_pages.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex::shots {

QWidget* backdropPage(const QString& title) {
  auto* page = new QWidget;
  auto* box = new QVBoxLayout(page);
  box->setContentsMargins(space::xxl, space::xxl, space::xxl, space::xxl);
  auto* label = new QLabel(title);
  label->setFont(Theme::current().font(TextRole::headlineSmall));
  box->addWidget(label);
  box->addStretch(1);
  return page;
}

QString shotFile(const QString& out, const QString& stem, const ShotVariant& variant) {
  // All four parts are filled in by one arg call, so a percent sign in the folder name is not
  // taken for a placeholder.
  return QStringLiteral("%1/%2_%3_%4.png")
      .arg(out, stem, QLatin1String(variant.lang), variant.label);
}

// app_ is declared before out_ and so is built first. QApplication removes the options it knows
// from argc and argv, which leaves argv[1] as the program's own argument: with -platform offscreen
// pictures, the folder is pictures. argc is a reference because Qt keeps referring to it.
ShotProgram::ShotProgram(int& argc, char** argv, const char* defaultOut)
    : app_(argc, argv),
      out_(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString::fromLatin1(defaultOut)) {
  QDir().mkpath(out_);
  // What the client's composition installs: notices without a host are
  // dropped, dialogs open over the window each case names.
  context_.service<ToastService>();
  context_.service<DialogHostService>();
  Theme::current().apply(app_);
}

// Calls shoot eight times: two schemes, two languages, two sizes. Widgets should be built inside
// shoot, as texts looked up earlier would be in the previous language.
void ShotProgram::forEachVariant(const std::function<void(const ShotVariant&)>& shoot) {
  for (const bool dark : {false, true}) {
    Theme::current().configure(QColor::fromRgba(kDefaultSeedColor), DynamicSchemeVariant::content,
                               dark ? Brightness::dark : Brightness::light, 1.0);
    Theme::current().apply(app_);
    for (const char* lang : {"zh_CN", "en"}) {
      loadMessageCatalog(*parseLocaleSetting(QString::fromLatin1(lang)));
      for (const auto& [label, size] :
           {std::pair{"wide", QSize(1100, 760)}, std::pair{"narrow", QSize(560, 720)}}) {
        const QString name =
            QString::fromLatin1(label) + (dark ? QStringLiteral("_dark") : QString());
        shoot(ShotVariant{lang, name, size, dark});
      }
    }
  }
}

void ShotProgram::save(QWidget* window, const QString& stem, const ShotVariant& variant) {
  saveFile(window, shotFile(out_, stem, variant));
}

void ShotProgram::saveFile(QWidget* window, const QString& file) {
  // A failed save does not stop the run; it is remembered, and the caller may ask failed() to end
  // early.
  if (saveShot(window, file))
    ++written_;
  else
    failed_ = true;
}

void ShotProgram::shootPage(QWidget* page, const QString& stem, const ShotVariant& variant,
                            const std::function<void()>& decorate) {
  QWidget* window = makeWindow(variant.size, page);
  // The dialog host must know this window before decorate runs, since decorate may open a dialog
  // over it.
  context_.service<DialogHostService>().setWindow(window);
  window->show();
  settle(120);
  if (decorate) decorate();
  settle();
  save(window, stem, variant);
  disposeWindow(window);
}

void ShotProgram::shootAll(const QList<PageShot>& shots, const ShotVariant& variant,
                           const std::function<void(const PageShot&)>& before,
                           const std::function<void(QWidget* page)>& after) {
  for (const PageShot& shot : shots) {
    if (before) before(shot);
    QWidget* page = shot.page();
    shootPage(page, QLatin1String(shot.name), variant, [&] {
      if (shot.decorate) shot.decorate(page);
    });
    if (after) after(page);
  }
}

int ShotProgram::finish() const {
  std::printf("%d screenshots in %s\n", written_, qPrintable(out_));
  return failed_ || written_ == 0 ? 1 : 0;
}

}  // namespace quorvex::shots
