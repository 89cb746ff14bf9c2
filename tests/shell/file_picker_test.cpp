// The file chooser against a fake desktop portal on a private D-Bus bus (a
// real dbus-daemon): the portal's answer is taken as it comes, a cancel is
// final, and a portal that cannot serve hands over to Qt's own dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "support/private_bus.h"
#include "support/temp_home.h"
#include "shell/desktop/file_picker.h"
#include "shell/desktop/log_export.h"

namespace quorvex::test {
namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kChooser = QStringLiteral("org.freedesktop.portal.FileChooser");

// How the fake portal answers a request.
enum class Reply { chosen, cancelled, ended, dbusError, webAddress };

// Serves one call in the portal's two steps: the method reply carries a request handle, then a
// Response signal on that handle carries the outcome. Tests set reply and answer before a call and
// read method and options after it.
class FakeChooser final : public QDBusVirtualObject {
 public:
  explicit FakeChooser(QDBusConnection bus) : bus_(bus) {}
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Returning false tells QtDBus that the call was not handled here.
    if (message.interface() != kChooser) return false;
    method = message.member();
    // The options map is the third argument of both OpenFile and SaveFile. It arrives as a
    // QDBusArgument, hence the cast.
    options = qdbus_cast<QVariantMap>(message.arguments().value(2));
    // The error takes the place of the reply, so there is neither a handle nor a Response to wait
    // for.
    if (reply == Reply::dbusError) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), "broken"));
      return true;
    }
    const QString token = options.value(QStringLiteral("handle_token")).toString();
    // Built from the caller's unique bus name and its own token, so the caller can work out the
    // same path beforehand. A caller :1.42 with token t gets
    // /org/freedesktop/portal/desktop/request/1_42/t.
    const QString handle =
        kPortalPath + QStringLiteral("/request/") + message.service().mid(1).replace(u'.', u'_') + u'/' + token;
    // The signal follows this reply at once, so a picker that subscribed only after reading the
    // handle could miss it.
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
    QDBusMessage response = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                       QStringLiteral("Response"));
    // 0 is success, 1 a cancel by the user, 2 any other end. A web address also goes out with 0:
    // the portal reports success, and the picker has to refuse the address itself.
    const uint code = reply == Reply::cancelled ? 1 : reply == Reply::ended ? 2 : 0;
    QVariantMap results;
    if (reply == Reply::chosen) results.insert(QStringLiteral("uris"), QStringList{QUrl::fromLocalFile(answer).toString()});
    if (reply == Reply::webAddress) results.insert(QStringLiteral("uris"), QStringList{QStringLiteral("https://example.org/a.yaml")});
    response << code << results;
    bus_.send(response);
    return true;
  }
  QDBusConnection bus_;
  Reply reply = Reply::chosen;
  QString answer;
  // Recorded before the reply is chosen, so they are filled in for the D-Bus error too.
  QString method;
  QVariantMap options;
};

// The result is stored before the flag is set, so whoever sees finished may read out. If the task
// throws, the flag stays false and the wait in run() fails. Both pointers must stay valid until
// the coroutine ends.
template <class T>
QCoro::Task<> collect(QCoro::Task<T> task, std::optional<T>* out, bool* finished) {
  *out = co_await std::move(task);
  *finished = true;
}

// Catches the error inside a coroutine, since run() has no way to hand an exception to the test.
// The 12 is the byte count of the profile "proxies: []\n"; any other size or limit leaves refused
// false.
QCoro::Task<> expectTooLarge(FilePickerService* picker, qint64 bound, bool* refused) {
  try {
    co_await picker->pickFile(true, bound);
  } catch (const FileTooLargeError& e) {
    *refused = e.size == 12 && e.limit == bound;
  }
}

class FilePickerTest : public TempHomeTest {
 protected:
  void SetUp() override {
    // A skip here leaves out the test body, but TearDown still runs and has to cope with a bus
    // that was not started.
    if (!bus_.available()) GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(bus_.start());
    ASSERT_TRUE(dir_.isValid());
  }
  // Qt keeps named connections for the whole process. Left in place, the next test would get the
  // old connection back under the same name, tied to a bus that has stopped. The portal object
  // goes before its connection, and the bus goes last.
  void TearDown() override {
    portal_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    bus_.stop();
  }
  // A portal on the bus; without it the bus has no portal at all.
  FakeChooser& servePortal() {
    QDBusConnection portalBus = QDBusConnection::connectToBus(bus_.address(), QStringLiteral("portal"));
    portal_ = std::make_unique<FakeChooser>(portalBus);
    // The object is in place before the service name is taken, so a client that sees the name also
    // finds the chooser.
    EXPECT_TRUE(portalBus.registerVirtualObject(kPortalPath, portal_.get()));
    EXPECT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    return *portal_;
  }
  // A connection of its own, so calls to the portal travel through the daemon. Asking again under
  // the same name returns the same connection.
  QDBusConnection client() { return QDBusConnection::connectToBus(bus_.address(), QStringLiteral("client")); }
  QString file(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  // Starts the task, lets whileOpen act while the picker is waiting, then runs the event loop
  // until the end. An empty outer optional means the task did not finish within 5 seconds; an
  // empty inner one is the picker's own answer of no file. Callers therefore check the outer one
  // first.
  template <class T>
  static std::optional<T> run(QCoro::Task<T> task, const std::function<void()>& whileOpen = {}) {
    std::optional<T> out;
    bool finished = false;
    // A QCoro task runs at once up to its first wait and carries on after the returned object is
    // dropped.
    collect(std::move(task), &out, &finished);
    if (whileOpen) whileOpen();
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 5000));
    return out;
  }
  // Polls, because the dialog opens only after the portal's failure has come back through the
  // event loop. Gives null after 3 seconds without a visible one.
  static QFileDialog* openQtDialog() {
    QFileDialog* found = nullptr;
    (void)QTest::qWaitFor([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) found = d;
      return found != nullptr;
    }, 3000);
    return found;
  }

  PrivateBus bus_;
  QTemporaryDir dir_;
  std::unique_ptr<FakeChooser> portal_;
};

TEST_F(FilePickerTest, ThePortalsChosenFileIsReadWithinItsBound) {
  FakeChooser& portal = servePortal();
  portal.answer = file(QStringLiteral("profile.yaml"), "proxies: []\n");
  FilePickerService picker(client());
  picker.setStartFolder(dir_.path());

  const auto picked = run(picker.pickFile(true, 1024));
  ASSERT_TRUE(picked && *picked);
  EXPECT_EQ((*picked)->name, "profile.yaml");
  EXPECT_EQ((*picked)->size, 12);
  EXPECT_EQ((*picked)->content, QByteArray("proxies: []\n"));
  EXPECT_EQ(picker.lastVia(), FilePickerService::Via::portal);
  EXPECT_EQ(portal.method, "OpenFile");
  EXPECT_FALSE(portal.options.value(QStringLiteral("modal")).toBool());
  // The portal takes the folder as raw path bytes with a closing NUL, not as a string.
  EXPECT_EQ(portal.options.value(QStringLiteral("current_folder")).toByteArray(),
            QFile::encodeName(dir_.path()) + '\0');

  // Over the bound nothing is read and the caller hears why.
  bool refused = false;
  // The same 12-byte file is offered again, now against a bound of 4.
  expectTooLarge(&picker, 4, &refused);
  EXPECT_TRUE(QTest::qWaitFor([&] { return refused; }, 5000));
}

// Answers that end the request without a file, and those that hand it to
// the Qt dialog.
TEST_F(FilePickerTest, EachPortalAnswerEndsInItsOwnWay) {
  struct Case {
    const char* name;
    std::optional<Reply> reply;  // none: no portal on the bus
    bool qtDialog;
  };
  const Case cases[] = {
      {"cancel is an answer", Reply::cancelled, false},
      {"non-file answer refused", Reply::webAddress, false},
      {"D-Bus error", Reply::dbusError, true},
      {"dialog ended otherwise", Reply::ended, true},
      {"no portal", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With no reply set the service name is never registered, which is the case of a desktop
    // without a portal.
    if (c.reply) servePortal().reply = *c.reply;
    FilePickerService picker(client());
    picker.setStartFolder(dir_.path());
    const QString chosen = file(QStringLiteral("via-qt.txt"), "qt");
    bool sawDialog = false;
    // An ASSERT in here leaves only the lambda, so sawDialog carries to the outer checks whether
    // the dialog was reached.
    const auto picked = run(picker.pickFile(), [&] {
      if (!c.qtDialog) return;
      QFileDialog* dialog = openQtDialog();
      ASSERT_NE(dialog, nullptr);
      sawDialog = true;
      EXPECT_NE(dialog->windowModality(), Qt::ApplicationModal);
      EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir(dir_.path()).absolutePath());
      // The object name of the input in Qt's own widget dialog.
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      name->setText(chosen);
      // done() is protected in QFileDialog, so it is called by name through the meta-object.
      QMetaObject::invokeMethod(dialog, "done", Q_ARG(int, QDialog::Accepted));
    });
    ASSERT_TRUE(picked);
    EXPECT_EQ(sawDialog, c.qtDialog);
    if (c.qtDialog) {
      ASSERT_TRUE(*picked);
      EXPECT_EQ((*picked)->content, QByteArray("qt"));
      EXPECT_EQ(picker.lastVia(), FilePickerService::Via::qtDialog);
    } else {
      // The request ended with no file, and the Qt dialog was not tried as a second chance.
      EXPECT_FALSE(*picked);
      EXPECT_EQ(picker.lastVia(), FilePickerService::Via::portal);
    }
    // Each case starts from a bus without a portal; the last one depends on it. Dropping the
    // connection also frees the service name for the next servePortal().
    portal_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
  }
}

TEST_F(FilePickerTest, SaveAsksFirstThenWritesOnceAndACancelCreatesNothing) {
  FakeChooser& portal = servePortal();
  // A folder of its own, so the count below sees nothing but what the save put there.
  const QString target = dir_.filePath(QStringLiteral("out/Quorvex.log"));
  QDir().mkpath(dir_.filePath(QStringLiteral("out")));
  portal.answer = target;
  FilePickerService picker(client());
  picker.setStartFolder(dir_.path());

  // The slash and the control character drop out of the proposed name, which reaches the portal as
  // ab.log. The file still goes to the path the portal answers with.
  const auto saved = run(picker.saveFile(QStringLiteral("a/b\x01.log"), "line 1\nline 2"));
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ(**saved, target);
  EXPECT_EQ(portal.method, "SaveFile");
  EXPECT_EQ(portal.options.value(QStringLiteral("current_name")).toString(), "ab.log");
  QFile written(target);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), QByteArray("line 1\nline 2"));
  // Hidden files are counted too, so a temporary file left beside the target would fail this.
  EXPECT_EQ(QDir(dir_.filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden).size(), 1);

  portal.reply = Reply::cancelled;
  // Compared with a second listing after the cancel, so a file created before the answer came
  // would show.
  const QStringList before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  const auto cancelled = run(picker.saveFile(QStringLiteral("x.log"), "nothing"));
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

TEST_F(FilePickerTest, TheLogExportOffersTheDatedNameAndWritesTheEntriesOnlyWhereChosen) {
  FakeChooser& portal = servePortal();
  portal.answer = dir_.filePath(QStringLiteral("chosen.log"));
  FilePickerService picker(client());
  picker.setStartFolder(dir_.path());
  const QList<Log> entries{{LogLevel::info, QStringLiteral("[APP] one"), QStringLiteral("2026-03-04 05:06:07")},
                           {LogLevel::error, QStringLiteral("two"), QStringLiteral("2026-03-04 05:06:08")}};

  // The date is passed in, so the proposed name does not depend on the day the test runs.
  const auto placed = run(exportLogEntries(&picker, entries, QDate(2026, 3, 4)));
  ASSERT_TRUE(placed);
  EXPECT_TRUE(*placed);
  EXPECT_EQ(portal.options.value(QStringLiteral("current_name")).toString(), "Quorvex_2026-03-04.log");
  QFile written(portal.answer);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // Entries are joined by a newline, with none after the last.
  EXPECT_EQ(written.readAll(),
            QByteArray("Log(logLevel: LogLevel.info, payload: [APP] one, dateTime: 2026-03-04 05:06:07)\n"
                       "Log(logLevel: LogLevel.error, payload: two, dateTime: 2026-03-04 05:06:08)"));

  // An empty list still asks, and a cancel leaves nothing behind.
  portal.reply = Reply::cancelled;
  // Already holds chosen.log from the first export, so the listings are compared with each other
  // and not with an empty folder.
  const QStringList before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  const auto cancelled = run(exportLogEntries(&picker, {}, QDate(2026, 3, 5)));
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
  EXPECT_EQ(portal.method, "SaveFile");
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

TEST(SafeProposedFileName, DropsSlashesAndControlCharacters) {
  // Slashes are dropped, not replaced, and dots stay: ../../etc/passwd becomes ....etcpasswd, a
  // single plain name. What would come out empty, as from a lone slash, or as the parent folder's
  // name falls back to "file".
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("My profile.yaml"), QStringLiteral("My profile.yaml")},
      {QStringLiteral("../../etc/passwd"), QStringLiteral("....etcpasswd")},
      {QStringLiteral("tab\there\n.yaml"), QStringLiteral("tabhere.yaml")},
      {QStringLiteral("/"), QStringLiteral("file")},
      {QStringLiteral(".."), QStringLiteral("file")},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(safeProposedFileName(input), expected) << input.toStdString();
}

}  // namespace
}  // namespace quorvex::test
