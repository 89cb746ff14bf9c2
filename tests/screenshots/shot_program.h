#pragma once
// What every screenshot program shares: the application with the services
// the client's composition installs, the output folder, and the loop over
// the variants each page is photographed in.
#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <functional>

#include "foundation/app_context.h"

namespace quorvex::shots {

struct ShotVariant {
  const char* lang;  // "zh_CN", "en"
  QString label;     // "wide", "narrow"; the dark scheme adds "_dark"
  QSize size;
  bool dark = false;
};

// One shot of a program's list: the page it builds and what it opens on it
// before the picture ("<name>_<lang>_<label>.png").
struct PageShot {
  const char* name;
  std::function<QWidget*()> page;
  std::function<void(QWidget* page)> decorate;
};

// A plain page with a title, for the dialogs and sheets a shot opens over it.
QWidget* backdropPage(const QString& title);

// "<out>/<stem>_<lang>_<label>.png"
QString shotFile(const QString& out, const QString& stem, const ShotVariant& variant);

class ShotProgram {
 public:
  // `argv[1]`, when given, is the output folder.
  ShotProgram(int& argc, char** argv, const char* defaultOut = "build/screenshots");

  const QString& out() const { return out_; }
  AppContext& context() { return context_; }
  QApplication& app() { return app_; }

  // Light then dark, Chinese then English, wide (1100×760) then narrow
  // (560×720); the theme and the language are set before each call.
  void forEachVariant(const std::function<void(const ShotVariant&)>& shoot);

  // Saves the window as shotFile(out(), stem, variant); a failure is said
  // on stderr and fails the program.
  void save(QWidget* window, const QString& stem, const ShotVariant& variant);
  void saveFile(QWidget* window, const QString& file);
  // Shows `page` in a window of the variant's size that dialogs open over,
  // lets `decorate` open what the shot shows, saves it and disposes of it.
  void shootPage(QWidget* page, const QString& stem, const ShotVariant& variant,
                 const std::function<void()>& decorate);
  // Every shot of the list in the variant, in order, through shootPage;
  // `before` sets up the samples a shot's page reads, `after` runs once
  // its picture is saved.
  void shootAll(const QList<PageShot>& shots, const ShotVariant& variant,
                const std::function<void(const PageShot&)>& before = {},
                const std::function<void(QWidget* page)>& after = {});
  bool failed() const { return failed_; }

  // Prints the count; non-zero when a shot failed or none was written.
  int finish() const;

 private:
  QApplication app_;
  QString out_;
  AppContext context_;
  int written_ = 0;
  bool failed_ = false;
};

}  // namespace quorvex::shots
