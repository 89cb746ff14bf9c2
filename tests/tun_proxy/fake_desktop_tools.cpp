/*
 * Writes shell scripts that play the desktop's proxy tools, puts their folder on PATH and reads
 * back what they leave behind. The scripts and the C++ side meet only in files below the root: the
 * call log, the fail and hang rules, and one file per stored value. Scripts read the rules and
 * values anew on each run, so a change between two calls takes effect at the next one. The
 * constructor saves the environment and the destructor restores it, so instances that overlap must
 * end in reverse order.
 */
#include "fake_desktop_tools.h"

#include <QDir>
#include <QFile>

namespace quorvex::test {

namespace {

// Shared head of every script: record the call, then obey the rules.
QString head(const QString& root, const QString& program) {
  // The call is logged before the rules are read, so failing and hanging calls show up in calls()
  // too. exec turns the shell itself into the sleep, so killing the script's process leaves no
  // child behind, and the absolute path works when PATH holds only the fakes. root stands between
  // single quotes in the script and must not contain one.
  return QStringLiteral(
             "#!/bin/sh\n"
             "D='%1'\n"
             "{ printf '%s' '%2'; for a in \"$@\"; do printf '\\037%s' \"$a\"; done; "
             "printf '\\n'; } >> \"$D/calls.log\"\n"
             "all=\"$*\"\n"
             "if [ -s \"$D/hang\" ]; then while IFS= read -r p; do case \"$all\" in "
             "*\"$p\"*) exec /bin/sleep 60;; esac; done < \"$D/hang\"; fi\n"
             "if [ -s \"$D/fail\" ]; then while IFS= read -r p; do case \"$all\" in "
             "*\"$p\"*) exit 1;; esac; done < \"$D/fail\"; fi\n")
      .arg(root, program);
}

// A value of digits is printed bare and anything else in single quotes: 7890 gives 7890, manual
// gives 'manual'. A key never set answers with a default: none for mode, 0 for port, '' for the
// rest.
const char* kGsettingsBody = R"(case "$1" in
  set) printf '%s' "$4" > "$D/gnome/$2#$3"; exit 0;;
  get) f="$D/gnome/$2#$3"
       if [ -f "$f" ]; then v=$(/bin/cat "$f"); else
         case "$3" in mode) v=none;; port) v=0;; *) v=;; esac; fi
       case "$v" in ''|*[!0-9]*) printf "'%s'\n" "$v";; *) printf '%s\n' "$v";; esac
       exit 0;;
esac
exit 2
)";

// The last argument without a known option becomes the value. The scripts store it under the key
// alone, so one key in two groups or settings files is a single entry.
const char* kKdeArgs = R"(f=; g=; k=; v=
while [ $# -gt 0 ]; do
  case "$1" in
    --file) f=$2; shift 2;;
    --group) g=$2; shift 2;;
    --key) k=$2; shift 2;;
    *) v=$1; shift;;
  esac
done
)";

// nullopt means the file could not be opened, for example because nothing was stored; an empty
// file gives an empty string.
std::optional<QString> readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return QString::fromUtf8(f.readAll());
}

void appendLine(const QString& path, const QString& line) {
  QFile f(path);
  if (f.open(QIODevice::Append)) f.write(line.toUtf8() + '\n');
}

}  // namespace

FakeDesktopTools::FakeDesktopTools(const QString& root, Options options) : root_(root) {
  if (qEnvironmentVariableIsSet("PATH")) savedPath_ = qgetenv("PATH");
  if (qEnvironmentVariableIsSet("XDG_CURRENT_DESKTOP"))
    savedDesktop_ = qgetenv("XDG_CURRENT_DESKTOP");
  QDir().mkpath(binDir());
  QDir().mkpath(root_ + "/gnome");
  QDir().mkpath(root_ + "/kde");
  if (options.gsettings)
    writeScript("gsettings", head(root_, "gsettings") + QString::fromLatin1(kGsettingsBody));
  for (const auto& [wanted, n] : {std::pair{options.kde5, '5'}, std::pair{options.kde6, '6'}}) {
    if (!wanted) continue;
    const QString write = QStringLiteral("kwriteconfig") + QChar(n);
    const QString read = QStringLiteral("kreadconfig") + QChar(n);
    // Stored without a line end; the read script adds one, and prints nothing for a key never
    // written.
    writeScript(write, head(root_, write) + QString::fromLatin1(kKdeArgs) +
                           "printf '%s' \"$v\" > \"$D/kde/$k\"\n");
    writeScript(read, head(root_, read) + QString::fromLatin1(kKdeArgs) +
                          "if [ -f \"$D/kde/$k\" ]; then /bin/cat \"$D/kde/$k\"; printf '\\n'; "
                          "fi\n");
  }
  qputenv("PATH",
          (binDir() + ":" + QString::fromUtf8(savedPath_.value_or("/usr/bin:/bin"))).toUtf8());
  qunsetenv("XDG_CURRENT_DESKTOP");
}

FakeDesktopTools::~FakeDesktopTools() {
  if (savedPath_)
    qputenv("PATH", *savedPath_);
  else
    qunsetenv("PATH");
  if (savedDesktop_)
    qputenv("XDG_CURRENT_DESKTOP", *savedDesktop_);
  else
    qunsetenv("XDG_CURRENT_DESKTOP");
}

void FakeDesktopTools::writeScript(const QString& name, const QString& body) {
  QFile f(binDir() + "/" + name);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(body.toUtf8());
  // Closed before first use: Linux refuses to execute a file that is still open for writing.
  f.close();
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void FakeDesktopTools::setDesktop(std::optional<QString> value) {
  if (value)
    qputenv("XDG_CURRENT_DESKTOP", value->toUtf8());
  else
    qunsetenv("XDG_CURRENT_DESKTOP");
}

void FakeDesktopTools::pathFakesThenSystem() {
  qputenv("PATH", (binDir() + ":/usr/bin:/bin").toUtf8());
}

void FakeDesktopTools::pathOnlyFakes() {
  qputenv("PATH", binDir().toUtf8());
}

void FakeDesktopTools::pathEmpty(const QString& emptyDir) {
  QDir().mkpath(emptyDir);
  qputenv("PATH", emptyDir.toUtf8());
}

void FakeDesktopTools::failWhen(const QString& fragment) {
  appendLine(root_ + "/fail", fragment);
}

void FakeDesktopTools::hangWhen(const QString& fragment) {
  appendLine(root_ + "/hang", fragment);
}

void FakeDesktopTools::clearRules() {
  QFile::remove(root_ + "/fail");
  QFile::remove(root_ + "/hang");
}

std::vector<QStringList> FakeDesktopTools::calls() const {
  std::vector<QStringList> out;
  // Empty lines are skipped, but empty arguments between separators are kept, so the positions
  // within a call stay right.
  for (const QString& line :
       readFile(root_ + "/calls.log").value_or(QString()).split('\n', Qt::SkipEmptyParts))
    out.push_back(line.split(QChar(0x1f)));
  return out;
}

std::vector<QStringList> FakeDesktopTools::callsOf(const QString& program,
                                                   const QString& verb) const {
  std::vector<QStringList> out;
  for (const QStringList& c : calls())
    if (c.first() == program && (verb.isEmpty() || (c.size() > 1 && c[1] == verb)))
      out.push_back(c);
  return out;
}

void FakeDesktopTools::clearCalls() {
  QFile::remove(root_ + "/calls.log");
}

std::optional<QString> FakeDesktopTools::gnome(const QString& schema, const QString& key) const {
  return readFile(root_ + "/gnome/" + schema + "#" + key);
}

// Plants a value without running a script, so the call log stays untouched.
void FakeDesktopTools::setGnome(const QString& schema, const QString& key, const QString& value) {
  QFile f(root_ + "/gnome/" + schema + "#" + key);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(value.toUtf8());
}

std::optional<QString> FakeDesktopTools::kde(const QString& key) const {
  return readFile(root_ + "/kde/" + key);
}

}  // namespace quorvex::test
