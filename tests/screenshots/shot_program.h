#pragma once
// What every screenshot program shares: the application with the services
// the client's composition installs, the output folder, and the loop over
// the variants each page is photographed in.
#include <QApplication>
#include <QByteArray>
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
