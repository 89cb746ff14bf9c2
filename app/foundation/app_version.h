#pragma once
// The application's version and build, as the build settings give them.
// Set once at start; from then on QCoreApplication::applicationVersion()
// reads "<version>+<build>" (for example "1.0.0+1").
#include <QString>

namespace quorvex {

QString buildVersionText();
// Makes buildVersionText() the application's version.
void installApplicationVersion();

// The two parts of the application's version; `fallback` while none is set.
QString applicationVersionNumber(const QString& fallback = {});
QString applicationBuildNumber(const QString& fallback = {});

// "<version>+<build>", the one form every page shows; "<version>" without a
// build, or when the version already ends in "+<build>" (a release named
// "1.1.0+2" with build 2).
QString versionWithBuild(const QString& version, const QString& build);
// The version label's text: "v" and the above; nothing without a version.
QString versionLabelText(const QString& version, const QString& build);

}  // namespace quorvex
