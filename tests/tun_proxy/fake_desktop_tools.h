#pragma once
// Stand-ins for gsettings, kwriteconfig5/6 and kreadconfig5/6: small shell
// scripts in a folder put first on PATH. Each records its arguments (one
// call per line, arguments separated by \x1f) and keeps the values it was
// given in files, so "get" answers what "set" wrote. A call whose arguments
// (joined by blanks) contain the text of a fail rule exits 1; one that
// contains a hang rule never exits.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace quorvex::test {

class FakeDesktopTools {
 public:
  struct Options {
    bool gsettings = true;
    bool kde5 = true;
    bool kde6 = false;
  };
  // Scripts go below `root`; PATH and XDG_CURRENT_DESKTOP come back after.
  FakeDesktopTools(const QString& root, Options options);
  explicit FakeDesktopTools(const QString& root) : FakeDesktopTools(root, Options{}) {}
  ~FakeDesktopTools();
  FakeDesktopTools(const FakeDesktopTools&) = delete;
  FakeDesktopTools& operator=(const FakeDesktopTools&) = delete;

  QString binDir() const { return root_ + "/bin"; }
  void setDesktop(std::optional<QString> value);
  // The fake folder, then the system's folders only.
  void pathFakesThenSystem();
  // Only the fake folder on PATH (no system gsettings, no which).
  void pathOnlyFakes();
  // A PATH with nothing that runs.
  void pathEmpty(const QString& emptyDir);

  void failWhen(const QString& fragment);
  void hangWhen(const QString& fragment);
  void clearRules();

  // Every recorded call, program first.
  std::vector<QStringList> calls() const;
  // Calls of one program whose first argument is `verb` (empty: any).
  std::vector<QStringList> callsOf(const QString& program, const QString& verb = {}) const;
  void clearCalls();

  // The stored gsettings value of schema/key, as given to "set".
  std::optional<QString> gnome(const QString& schema, const QString& key) const;
  void setGnome(const QString& schema, const QString& key, const QString& value);
  std::optional<QString> kde(const QString& key) const;

 private:
  void writeScript(const QString& name, const QString& body);
  QString root_;
  std::optional<QByteArray> savedPath_;
  std::optional<QByteArray> savedDesktop_;
};

}  // namespace quorvex::test
