/*
 * Joins version and build into one text for QCoreApplication and splits it at the plus sign again
 * for the getters, so installApplicationVersion() has to run before they are read.
 */
#include "foundation/app_version.h"

#include <QCoreApplication>
#include <QStringList>

#include "quorvex/build_secrets.h"

namespace quorvex {

namespace {

QString versionPart(int index, const QString& fallback) {
  // value() answers an empty string past the end of the list, so "1.0.0" has no part 1 and gives
  // the fallback.
  const QString part = QCoreApplication::applicationVersion().split(u'+').value(index);
  return part.isEmpty() ? fallback : part;
}

}  // namespace

QString buildVersionText() {
  const auto text = [](std::string_view s) {
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
  };
  return text(BuildSettings::appVersion) + u'+' + text(BuildSettings::buildNumber);
}

void installApplicationVersion() {
  QCoreApplication::setApplicationVersion(buildVersionText());
}

QString applicationVersionNumber(const QString& fallback) {
  return versionPart(0, fallback);
}

QString applicationBuildNumber(const QString& fallback) {
  return versionPart(1, fallback);
}

QString versionWithBuild(const QString& version, const QString& build) {
  const QString v = version.trimmed();
  const QString b = build.trimmed();
  if (b.isEmpty() || v.endsWith(u'+' + b)) return v;
  return v + u'+' + b;
}

QString versionLabelText(const QString& version, const QString& build) {
  const QString v = version.trimmed();
  // Checked first, as an empty version with build "3" would otherwise read "v+3".
  if (v.isEmpty()) return {};
  return u'v' + versionWithBuild(v, build);
}

}  // namespace quorvex
