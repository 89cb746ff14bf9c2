// The guidance texts of the start-up failure screen, by category. Each cause
// and step carries the platforms it is shown on.
#include "diagnostics/startup_failure_guidance.h"

#include <vector>

#include "l10n/localized_message.h"

namespace quorvex {

namespace {

// One line of advice with the rule for where it appears. The rows in guidanceFor fill it by
// position, so the tag has to stay the first member. The tag is a bare pointer that nothing here
// copies or frees; that works because each row passes a string literal, which lives as long as the
// program. A tag built at run time would need an owning type instead.
struct Tagged {
  const char* tag;  // "any", "desktop", "mobile", a platform name or "!" and one
  QString text;
};

// The full set of texts for one category, before the platform is taken into account. The return
// statements fill it by position: title, summary, causes, steps. The last two have the same type,
// so swapping them in a row still compiles and shows causes as steps.
struct Guidance {
  QString title;
  QString summary;
  // Both lists keep the order in which the row writes them, and filtered preserves it, so the
  // order here is the order the caller receives.
  std::vector<Tagged> causes;
  std::vector<Tagged> steps;
};

// Built per call, so the texts follow the current language.
Guidance guidanceFor(StartupErrorCategory category) {
  using C = StartupErrorCategory;
  // Each case returns a complete row, so no case runs into the next. The platform is not known
  // here: the texts of all platforms are fetched for the chosen category, and
  // genericStartupGuidance drops the ones that do not apply. Each row must leave at least one
  // cause and one step on whatever platform is passed, which is why the rows carry an "any" entry
  // or, for the steps of missingDependency, a pair of opposite tags.
  switch (category) {
    // On "linux" the five causes shrink to two, the read-only mount or SELinux / AppArmor and the
    // changed permissions, and the five steps to three: the `ls -ld` check and the two "any"
    // steps. The `<data>` in that check is part of the sentence; no code here puts the real folder
    // in its place.
    case C::permissionDenied:
      return {localizedMessage(QStringLiteral("No access permission"), QStringLiteral("startupGuidePermissionTitle")),
              localizedMessage(QStringLiteral("The system refused to let the app read and write its own data; this is usually caused by antivirus software or a permission policy."), QStringLiteral("startupGuidePermissionSummary")),
              {{"windows", localizedMessage(QStringLiteral("Antivirus / EDR software put the data folder under \"Protected folders\" or locked files while scanning"), QStringLiteral("startupGuidePermissionCause1"))},
               {"windows", localizedMessage(QStringLiteral("Group Policy / MDM stops the account from writing to the registry (this affects registering the clash:// protocol)"), QStringLiteral("startupGuidePermissionCause2"))},
               {"macos", localizedMessage(QStringLiteral("\"Full Disk Access\" or \"Files and Folders\" is not granted in the privacy settings"), QStringLiteral("startupGuidePermissionCause3"))},
               {"linux", localizedMessage(QStringLiteral("The file system is mounted read-only, or SELinux / AppArmor blocks access"), QStringLiteral("startupGuidePermissionCause4"))},
               {"any", localizedMessage(QStringLiteral("The permissions of the install folder or the data folder were changed by hand"), QStringLiteral("startupGuidePermissionCause5"))}},
              {{"windows", localizedMessage(QStringLiteral("Open your antivirus and add the app's data folder to its trusted list; 360 / Huorong users should also try turning off \"Real-time protection\" for a moment"), QStringLiteral("startupGuidePermissionStep1"))},
               {"macos", localizedMessage(QStringLiteral("Open \"System Settings → Privacy & Security → Full Disk Access\" and tick this app"), QStringLiteral("startupGuidePermissionStep2"))},
               {"linux", localizedMessage(QStringLiteral("Check the data folder's owner and permissions: `ls -ld <data>` should show the current user"), QStringLiteral("startupGuidePermissionStep3"))},
               {"any", localizedMessage(QStringLiteral("Try running the app once as administrator / with sudo to see whether it is a permission problem"), QStringLiteral("startupGuidePermissionStep4"))},
               {"any", localizedMessage(QStringLiteral("If that does not help, copy the \"Diagnostics\" below and contact support"), QStringLiteral("startupGuidePermissionStep5"))}}};
    // The first step asks for a backup before the deletion, and that order must survive any
    // rewording, since the damaged file may be the user's only copy. It also relies on the message
    // naming the file; these texts never do. The steps are the same on all platforms, while the
    // antivirus cause is added on "windows" only.
    case C::fileCorruption:
      return {localizedMessage(QStringLiteral("A local data file is damaged"), QStringLiteral("startupGuideCorruptionTitle")),
              localizedMessage(QStringLiteral("The app read an incomplete local file while starting; this is usually caused by a power cut or a system crash last time."), QStringLiteral("startupGuideCorruptionSummary")),
              {{"any", localizedMessage(QStringLiteral("The computer lost power or blue-screened the last time it shut down or the app closed"), QStringLiteral("startupGuideCorruptionCause1"))},
               {"windows", localizedMessage(QStringLiteral("Antivirus software \"repaired\" our file while it was being written"), QStringLiteral("startupGuideCorruptionCause2"))},
               {"any", localizedMessage(QStringLiteral("A cloud drive / sync folder includes the data folder, and a write was cut short"), QStringLiteral("startupGuideCorruptionCause3"))}},
              {{"any", localizedMessage(QStringLiteral("Open the data folder, back up and then delete the damaged file named in the message, and start the app again"), QStringLiteral("startupGuideCorruptionStep1"))},
               {"any", localizedMessage(QStringLiteral("If the data folder is inside OneDrive / iCloud / Jianguoyun, move the app out of the synced area"), QStringLiteral("startupGuideCorruptionStep2"))},
               {"any", localizedMessage(QStringLiteral("Copy the \"Diagnostics\" below and contact support; we can help recover part of your configuration"), QStringLiteral("startupGuideCorruptionStep3"))}}};
    // Ending the leftover process works differently on each desktop system, so each has its own
    // first step, followed by the shared advice to wait. "macos" therefore gets two steps,
    // Activity Monitor and the wait, while "android" gets just the wait. `<app-binary>` is passed
    // on as written, for the user to fill in.
    case C::fileLocked:
      return {localizedMessage(QStringLiteral("Another process is using the app's data"), QStringLiteral("startupGuideLockedTitle")),
              localizedMessage(QStringLiteral("Another program holds the app's files, so they cannot be opened."), QStringLiteral("startupGuideLockedSummary")),
              {{"any", localizedMessage(QStringLiteral("The app's previous process did not fully exit and is still running in the background"), QStringLiteral("startupGuideLockedCause1"))},
               {"windows", localizedMessage(QStringLiteral("Antivirus software is scanning our files and locks them during the scan"), QStringLiteral("startupGuideLockedCause2"))},
               {"any", localizedMessage(QStringLiteral("A cloud sync client is syncing a file of the same name"), QStringLiteral("startupGuideLockedCause3"))}},
              {{"windows", localizedMessage(QStringLiteral("Open Task Manager, end every process with the same name, then start the app again"), QStringLiteral("startupGuideLockedStep1"))},
               {"macos", localizedMessage(QStringLiteral("Open \"Activity Monitor\", search for the app's name and quit every related process"), QStringLiteral("startupGuideLockedStep2"))},
               {"linux", localizedMessage(QStringLiteral("Run `pkill -f <app-binary>`, then try again"), QStringLiteral("startupGuideLockedStep3"))},
               {"any", localizedMessage(QStringLiteral("Wait a minute for the antivirus to finish scanning, then start the app"), QStringLiteral("startupGuideLockedStep4"))}}};
    // The shared step comes last because it states the goal, 500 MB free, after the platform's own
    // way of getting there. "windows" sees the Recycle Bin step and then the goal; "linux" has no
    // step of its own and sees the goal alone.
    case C::diskFull:
      return {localizedMessage(QStringLiteral("Not enough disk space"), QStringLiteral("startupGuideDiskFullTitle")),
              localizedMessage(QStringLiteral("The system disk is full, so the app cannot write new local data."), QStringLiteral("startupGuideDiskFullSummary")),
              {{"any", localizedMessage(QStringLiteral("The system disk no longer has enough free space for the data files the app needs"), QStringLiteral("startupGuideDiskFullCause1"))}},
              {{"windows", localizedMessage(QStringLiteral("Empty the Recycle Bin and temporary files, or run the clean-up recommendations in \"Settings → System → Storage\""), QStringLiteral("startupGuideDiskFullStep1"))},
               {"macos", localizedMessage(QStringLiteral("Empty the \"Trash\", or see what takes up space in \"About This Mac → Storage\""), QStringLiteral("startupGuideDiskFullStep2"))},
               {"any", localizedMessage(QStringLiteral("Free at least 500 MB, then start the app"), QStringLiteral("startupGuideDiskFullStep3"))}}};
    // Just the Group Policy cause depends on the platform, so "windows" gets three causes and the
    // others two, while the three steps go to everyone. `%APPDATA%` is plain text for the reader
    // and is not expanded here.
    case C::pathNotFound:
      return {localizedMessage(QStringLiteral("The app's data folder cannot be found"), QStringLiteral("startupGuidePathTitle")),
              localizedMessage(QStringLiteral("The system could not give the app a data folder of its own."), QStringLiteral("startupGuidePathSummary")),
              {{"any", localizedMessage(QStringLiteral("The install path contains Chinese characters / special symbols, which some platforms handle badly"), QStringLiteral("startupGuidePathCause1"))},
               {"any", localizedMessage(QStringLiteral("A damaged account profile redirects system folders such as %APPDATA% / ~/Library to a place that cannot be written"), QStringLiteral("startupGuidePathCause2"))},
               {"windows", localizedMessage(QStringLiteral("Group Policy redirects %APPDATA% to a network location that does not exist"), QStringLiteral("startupGuidePathCause3"))}},
              {{"any", localizedMessage(QStringLiteral("Try reinstalling the app to a path made only of English letters"), QStringLiteral("startupGuidePathStep1"))},
               {"any", localizedMessage(QStringLiteral("Sign in to the system with a newly created local account and try starting the app"), QStringLiteral("startupGuidePathStep2"))},
               {"any", localizedMessage(QStringLiteral("Copy the \"Diagnostics\" below and contact support"), QStringLiteral("startupGuidePathStep3"))}}};
    // These texts make promises about other code: that a restart is enough and that the original
    // data stays in the data folder. If the handling of a mismatched database changes, this
    // wording has to change with it. The first step also describes the failure screen's layout,
    // with "Exit" behind the last button "…", so moving that action makes the step wrong.
    case C::databaseSchemaMismatch:
      return {localizedMessage(QStringLiteral("Local data needs a refresh"), QStringLiteral("startupGuideSchemaTitle")),
              localizedMessage(QStringLiteral("The database read during this start has a format that does not match this version. Restart the app and it will work again by itself; the original data is kept in the data folder."), QStringLiteral("startupGuideSchemaSummary")),
              {{"any", localizedMessage(QStringLiteral("A newer version of the client was installed before, wrote its data to the same folder, and was then downgraded to an older version"), QStringLiteral("startupGuideSchemaCause1"))},
               {"any", localizedMessage(QStringLiteral("database.sqlite was copied from another branch / derived client"), QStringLiteral("startupGuideSchemaCause2"))},
               {"any", localizedMessage(QStringLiteral("Power was lost halfway through writing the database during the last upgrade"), QStringLiteral("startupGuideSchemaCause3"))}},
              {{"any", localizedMessage(QStringLiteral("Click the last button, \"…\" (more actions), choose \"Exit\", and start the app again; it will work normally again by itself"), QStringLiteral("startupGuideSchemaStep1"))},
               {"any", localizedMessage(QStringLiteral("The original data was saved in the data folder automatically; to get back your earlier custom rules / scripts, contact support"), QStringLiteral("startupGuideSchemaStep2"))},
               {"any", localizedMessage(QStringLiteral("If you have a backup of the database, you can also replace database.sqlite in the data folder by hand and restart"), QStringLiteral("startupGuideSchemaStep3"))}}};
    // All entries are tagged "any", so filtering removes nothing and each platform gets both
    // causes and both steps. The first step tells the user that damaged items are skipped and the
    // start goes on, which ties the wording to how the migration behaves.
    case C::legacyDataIncompatible:
      return {localizedMessage(QStringLiteral("Moving data from the old version failed"), QStringLiteral("startupGuideLegacyTitle")),
              localizedMessage(QStringLiteral("The app cannot recognise the data copied over from the old version."), QStringLiteral("startupGuideLegacySummary")),
              {{"any", localizedMessage(QStringLiteral("The old version's data files are damaged"), QStringLiteral("startupGuideLegacyCause1"))},
               {"any", localizedMessage(QStringLiteral("The format changed incompatibly between the old version and this one"), QStringLiteral("startupGuideLegacyCause2"))}},
              {{"any", localizedMessage(QStringLiteral("The app skips the damaged items and goes on starting; if you find settings missing later, sign in again"), QStringLiteral("startupGuideLegacyStep1"))},
               {"any", localizedMessage(QStringLiteral("If the old data matters a lot, copy the diagnostics and contact support before you go on"), QStringLiteral("startupGuideLegacyStep2"))}}};
    // "!linux" and "linux" split the reinstall advice in two: a given platform gets either the
    // installer from the website or the package manager, never both and never neither. Changing
    // one of the two tags without the other would break that. "windows" sees Step1 and Step2,
    // "macos" Step1, "linux" Step3. The numbers in the names identify texts and do not give
    // positions, so Step3 standing before Step2 is no reason to renumber.
    case C::missingDependency:
      return {localizedMessage(QStringLiteral("The app's files are incomplete"), QStringLiteral("startupGuideFilesTitle")),
              localizedMessage(QStringLiteral("This start could not find a required runtime component; usually the installation was interrupted."), QStringLiteral("startupGuideFilesSummary")),
              {{"any", localizedMessage(QStringLiteral("The installer download was interrupted, or antivirus software deleted some of its files"), QStringLiteral("startupGuideFilesCause1"))},
               {"windows", localizedMessage(QStringLiteral("Antivirus software took a dll / exe for a suspicious file and moved it into quarantine"), QStringLiteral("startupGuideFilesCause2"))},
               {"linux", localizedMessage(QStringLiteral("The system lacks a required shared library (libc / libsqlite3 and the like)"), QStringLiteral("startupGuideFilesCause3"))}},
              {{"!linux", localizedMessage(QStringLiteral("Download the full installer from the official website again and install over the current copy"), QStringLiteral("startupGuideFilesStep1"))},
               {"linux", localizedMessage(QStringLiteral("Install the app's package again with the system's package manager; it brings the shared libraries it needs"), QStringLiteral("startupGuideFilesStep3"))},
               {"windows", localizedMessage(QStringLiteral("If antivirus software quarantined a file, restore it from quarantine and mark it as trusted"), QStringLiteral("startupGuideFilesStep2"))}}};
    // The order of the "windows" steps carries meaning: the second sends the reader "straight to
    // the next step", which must remain the install over the current copy, and the fourth allows a
    // restore from quarantine only if the file is taken again after that. An entry shown on
    // "windows" must not be put between the second and the third. "linux" gets Step6 and then
    // Step5, since position and not number decides. The quoted button names have to match the
    // labels on the failure screen.
    case C::sqliteRuntimeUnavailable:
      return {localizedMessage(QStringLiteral("The database component is missing or incompatible"), QStringLiteral("startupGuideSqliteTitle")),
              localizedMessage(QStringLiteral("The app could not load a compatible database component and cannot finish starting this time. Please do not delete any files in the data folder."), QStringLiteral("startupGuideSqliteSummary")),
              {{"windows", localizedMessage(QStringLiteral("sqlite3.dll in the install folder was deleted or moved, or the installation did not finish."), QStringLiteral("startupGuideSqliteCause1"))},
               {"windows", localizedMessage(QStringLiteral("Security software may have quarantined sqlite3.dll."), QStringLiteral("startupGuideSqliteCause2"))},
               {"linux", localizedMessage(QStringLiteral("The system's SQLite library (libsqlite3) is missing, or an older copy is found first."), QStringLiteral("startupGuideSqliteCause4"))},
               {"any", localizedMessage(QStringLiteral("The database component's version is incompatible, or it cannot be loaded."), QStringLiteral("startupGuideSqliteCause3"))}},
              {{"windows", localizedMessage(QStringLiteral("Click \"Open install folder\" and check whether sqlite3.dll is there."), QStringLiteral("startupGuideSqliteStep1"))},
               {"windows", localizedMessage(QStringLiteral("If your security software says it quarantined sqlite3.dll, do not restore it from quarantine yet; go straight to the next step and install over the current copy."), QStringLiteral("startupGuideSqliteStep2"))},
               {"windows", localizedMessage(QStringLiteral("Download the full installer from the official website and run it to install over the current copy; there is no need to uninstall first. If you use the portable version, extract the complete archive again."), QStringLiteral("startupGuideSqliteStep3"))},
               {"windows", localizedMessage(QStringLiteral("Open the app again. If your security software quarantines sqlite3.dll in the install folder again, restore just that file in the security software and mark it as trusted; there is no need to turn protection off. None of this requires deleting any file in the data folder."), QStringLiteral("startupGuideSqliteStep4"))},
               {"linux", localizedMessage(QStringLiteral("Install the system's SQLite library with the package manager (on Debian and Ubuntu: sudo apt install libsqlite3-0), then open the app again. None of this requires deleting any file in the data folder."), QStringLiteral("startupGuideSqliteStep6"))},
               {"any", localizedMessage(QStringLiteral("If it still does not open, click \"Copy diagnostics\" and send it to support."), QStringLiteral("startupGuideSqliteStep5"))}}};
    // Covers the unknown category and any value added to the enum later. Because of this label, a
    // compiler's usual warning about unhandled enum values stays silent, so a new category shows
    // the general texts below until it gets a case of its own.
    default:
      break;
  }
  // Also the answer for a category without its own texts.
  return {localizedMessage(QStringLiteral("The app ran into an unknown problem while starting"), QStringLiteral("startupGuideUnknownTitle")),
          localizedMessage(QStringLiteral("We could not tell what exactly made this start fail; please send the diagnostics to support."), QStringLiteral("startupGuideUnknownSummary")),
          {{"any", localizedMessage(QStringLiteral("It may be a kind of environment problem we have not seen before"), QStringLiteral("startupGuideUnknownCause1"))}},
          {{"any", localizedMessage(QStringLiteral("Click \"Copy diagnostics\" below and send the text to support; we will help you one to one"), QStringLiteral("startupGuideUnknownStep1"))},
           {"desktop", localizedMessage(QStringLiteral("If you need it urgently, try restarting the computer and then starting the app again"), QStringLiteral("startupGuideUnknownStep2"))},
           {"mobile", localizedMessage(QStringLiteral("If you need it urgently, quit the app and open it again; if that does not help, restart the device"), QStringLiteral("startupGuideUnknownStep3"))}}};
}

// Decides whether an entry tagged `tag` is shown on `platform`. Comparison is exact and
// case-sensitive, so the platform has to arrive in lower case, as in "linux". A misspelt tag
// raises no error; it equals no platform and its text silently disappears.
bool shownOn(const char* tag, const QString& platform) {
  const QString t = QString::fromUtf8(tag);
  if (t == QLatin1String("any")) return true;
  // Negation works on a single platform name, not on a group. "!linux" leaves "linux" after
  // mid(1), so it is shown on "windows" and hidden on "linux"; "!desktop" would compare the word
  // "desktop" with the platform name and be shown on all of them. This has to come before the
  // final comparison, where a tag with "!" would match nothing.
  if (t.startsWith(QLatin1Char('!'))) return t.mid(1) != platform;
  // A platform outside these five names, an empty one included, counts as neither desktop nor
  // mobile. It still gets the "any" and "!" entries, so the general row leaves it one cause and
  // one step.
  const bool desktop = platform == QLatin1String("windows") ||
                       platform == QLatin1String("macos") || platform == QLatin1String("linux");
  const bool mobile = platform == QLatin1String("android") || platform == QLatin1String("ios");
  if (t == QLatin1String("desktop")) return desktop;
  if (t == QLatin1String("mobile")) return mobile;
  // What remains is a plain platform name, which must match exactly.
  return t == platform;
}

// Drops the tags along with the entries that do not apply, keeping the written order. The result
// is empty when nothing matches, and no substitute text is added here; the rows themselves have to
// prevent that.
QStringList filtered(const std::vector<Tagged>& items, const QString& platform) {
  QStringList out;
  for (const Tagged& item : items)
    if (shownOn(item.tag, platform)) out.append(item.text);
  return out;
}

}  // namespace

// Joins the two halves: guidanceFor picks the row by category, then filtered cuts its lists down
// to the platform. Title and summary carry no tag and are the same everywhere, so they must not
// mention one system. For diskFull on "macos" the result has one cause and two steps, the "Trash"
// advice and the 500 MB goal. Nothing is cached, so a later call can return another language.
StartupGuidance genericStartupGuidance(StartupErrorCategory category, const QString& platform) {
  const Guidance row = guidanceFor(category);
  return {row.title, row.summary, filtered(row.causes, platform), filtered(row.steps, platform)};
}

}  // namespace quorvex
