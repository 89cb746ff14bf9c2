/*
 * Lets the user choose a file to open or a place to save, first through the desktop portal over
 * D-Bus and, if that cannot serve, through a Qt dialog. choose() runs askPortal and goes by the
 * answer's fallback flag: set, it moves on to askQtDialog; clear, the answer is final, with a path
 * or without. pickFile and saveFile build on it, one reading the chosen file on a worker within a
 * size bound, the other writing bytes atomically to the chosen path. Completers turn the D-Bus and
 * Qt signals into tasks that the coroutines can await.
 */
#include "shell/desktop/file_picker.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QObject>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

#include "foundation/async/shared_task.h"
#include "foundation/async/worker.h"
#include "foundation/files/atomic_file.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// Receives the portal's Response on one request path.
class PortalRequest : public QObject {
  Q_OBJECT
 public:
  // Holds a copy of the caller's completer; completing it here finishes the task that askPortal
  // awaits.
  explicit PortalRequest(Completer<std::pair<uint, QVariantMap>> done) : done_(std::move(done)) {}
  // D-Bus finds this slot at run time by the text in SLOT(), so its name and parameter types must
  // match the connect and disconnect calls in askPortal.
  Q_SLOT void onResponse(uint code, const QVariantMap& results) { done_.complete({code, results}); }

 private:
  Completer<std::pair<uint, QVariantMap>> done_;
};

// Builds the path on which the portal is expected to answer: the connection's name without its
// colon and with dots as underscores, then the token. ":1.42" and "quorvex7" give
// /org/freedesktop/portal/desktop/request/1_42/quorvex7.
QString requestPath(const QDBusConnection& bus, const QString& token) {
  QString sender = bus.baseService().mid(1).replace(u'.', u'_');
  return kPath + QStringLiteral("/request/") + sender + u'/' + token;
}

}  // namespace

FileTooLargeError::FileTooLargeError(qint64 s, qint64 l)
    : std::runtime_error(localizedMessage(QStringLiteral("The file is too large"), QStringLiteral("fileTooLarge"))
                             .toStdString()),
      size(s),
      limit(l) {}

QString filePickerStartFolder() {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // The downloads folder counts only if it exists; otherwise TMPDIR is used, then /tmp.
  if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) return downloads;
  const QString tmp = qEnvironmentVariable("TMPDIR");
  return tmp.isEmpty() ? QStringLiteral("/tmp") : tmp;
}

QString safeProposedFileName(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (QChar c : name) {
    // Without slashes the name cannot point into another folder: "a/../b.txt" becomes "a..b.txt".
    // Control characters, line breaks among them, are dropped as well.
    if (c == u'/' || c.category() == QChar::Other_Control) continue;
    out.append(c);
  }
  out = out.trimmed();
  // "." and ".." name folders, and a name such as "//" has nothing left by now; "file" stands in
  // for them.
  if (out.isEmpty() || out == QStringLiteral(".") || out == QStringLiteral("..")) return QStringLiteral("file");
  return out;
}

FilePickerService::FilePickerService(QDBusConnection bus) : bus_(std::move(bus)) {}

QString FilePickerService::startFolder() const {
  return startFolder_.isEmpty() ? filePickerStartFolder() : startFolder_;
}

// Answer{true, nullopt} asks for the Qt dialog, Answer{false, nullopt} ends without a file, and
// Answer{false, path} carries the choice.
QCoro::Task<FilePickerService::Answer> FilePickerService::askPortal(bool save, QString name) {
  if (!bus_.isConnected()) co_return Answer{true, std::nullopt};
  // A random token gives each request a path of its own, so the answers to two dialogs are not
  // mixed up.
  const QString token = QStringLiteral("quorvex%1").arg(QRandomGenerator::global()->generate());
  Completer<std::pair<uint, QVariantMap>> done;
  // Lives in the coroutine's frame, so it stays valid across the waits below.
  PortalRequest receiver(done);
  // Subscribed before the call, so a quick answer is not lost.
  QString path = requestPath(bus_, token);
  bus_.connect(QString(), path, kRequest, QStringLiteral("Response"), &receiver,
               SLOT(onResponse(uint, QVariantMap)));

  QByteArray folder = QFile::encodeName(startFolder());
  // The portal expects the folder as bytes that end in a zero byte. QByteArray's own terminator is
  // not part of its size and would not be sent.
  folder.append('\0');
  QVariantMap options{{QStringLiteral("handle_token"), token},
                      {QStringLiteral("modal"), false},
                      {QStringLiteral("current_folder"), folder}};
  // Only a save dialog has a file name to propose.
  if (save) options.insert(QStringLiteral("current_name"), name);
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kChooser,
                                                     save ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"));
  // The two empty strings are the parent window and the title.
  call << QString() << QString() << options;
  QDBusPendingCallWatcher watcher(bus_.asyncCall(call));
  Completer<bool> replied;
  QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &watcher, [replied]() mutable { replied.complete(true); });
  // This reply only says whether the portal took the request. The user's choice comes later, as
  // the Response signal awaited below.
  auto replying = replied.task();
  co_await std::move(replying);
  if (watcher.isError()) {
    bus_.disconnect(QString(), path, kRequest, QStringLiteral("Response"), &receiver,
                    SLOT(onResponse(uint, QVariantMap)));
    appLog(QStringLiteral("[file-picker] desktop portal unavailable, using the Qt dialog: ") +
               watcher.error().name(),
           LogLevel::warning);
    co_return Answer{true, std::nullopt};
  }
  // An older portal answers on a path of its own choosing.
  const QString handle = QDBusPendingReply<QDBusObjectPath>(watcher).value().path();
  if (!handle.isEmpty() && handle != path) {
    bus_.disconnect(QString(), path, kRequest, QStringLiteral("Response"), &receiver,
                    SLOT(onResponse(uint, QVariantMap)));
    path = handle;
    // Response is sent on the returned path, so without this second subscription the wait below
    // would not end.
    bus_.connect(QString(), path, kRequest, QStringLiteral("Response"), &receiver,
                 SLOT(onResponse(uint, QVariantMap)));
  }
  auto responding = done.task();
  const auto [code, results] = co_await std::move(responding);
  bus_.disconnect(QString(), path, kRequest, QStringLiteral("Response"), &receiver,
                  SLOT(onResponse(uint, QVariantMap)));
  // A cancel is an answer too: no fallback, or a second dialog would open right after the user
  // closed the first.
  if (code == 1) co_return Answer{false, std::nullopt};  // cancelled
  if (code != 0) {
    appLog(QStringLiteral("[file-picker] desktop portal ended the dialog (%1), using the Qt dialog").arg(code),
           LogLevel::warning);
    co_return Answer{true, std::nullopt};
  }
  const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
  // value(0) gives an empty string for an empty list, which is no local file and is therefore
  // refused below.
  const QUrl url(uris.value(0));
  if (!url.isLocalFile() || url.toLocalFile().isEmpty()) {
    appLog(QStringLiteral("[file-picker] refused an answer that is not a local file (scheme \"%1\")")
               .arg(url.scheme()),
           LogLevel::warning);
    // A refused address ends like a cancel, without opening the Qt dialog.
    co_return Answer{false, std::nullopt};
  }
  co_return Answer{false, url.toLocalFile()};
}

QCoro::Task<std::optional<QString>> FilePickerService::askQtDialog(bool save, QString name) {
  auto* dialog = new QFileDialog(window_.data());
  // The dialog deletes itself once closed, so nothing here may use it after the wait.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(QStringLiteral("filePickerDialog"));
  dialog->setDirectory(startFolder());
  if (save) {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(name);
  } else {
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
  }
  Completer<std::optional<QString>> done;
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) mutable {
    const QStringList chosen = dialog->selectedFiles();
    if (result == QDialog::Accepted && !chosen.isEmpty())
      done.complete(chosen.first());
    else
      done.complete(std::nullopt);
  });
  // Covers a dialog that goes away without finishing, for instance together with its parent
  // window; the coroutine would wait forever otherwise. After a normal close this is a second
  // complete() call, which must leave the first result standing.
  QObject::connect(dialog, &QObject::destroyed, [done]() mutable { done.complete(std::nullopt); });
  dialog->open();
  auto choosing = done.task();
  co_return co_await std::move(choosing);
}

QCoro::Task<std::optional<QString>> FilePickerService::choose(bool save, QString name) {
  auto asking = askPortal(save, name);
  const Answer answer = co_await std::move(asking);
  if (!answer.fallback) {
    // Recorded for a cancelled or refused portal answer too; it tells which way gave the last
    // answer, not whether a file was chosen.
    lastVia_ = Via::portal;
    co_return answer.path;
  }
  lastVia_ = Via::qtDialog;
  auto falling = askQtDialog(save, name);
  co_return co_await std::move(falling);
}

QCoro::Task<std::optional<PickedFile>> FilePickerService::pickFile(bool withData, qint64 maxBytes) {
  auto choosing = choose(false, QString());
  const std::optional<QString> path = co_await std::move(choosing);
  if (!path) co_return std::nullopt;
  const QFileInfo info(*path);
  // A path that does not exist is reported with size 0. The content stays unset unless the caller
  // asked for the data.
  PickedFile picked{*path, info.fileName(), info.exists() ? info.size() : 0, std::nullopt};
  if (!withData) co_return picked;
  // A negative maxBytes means no bound, and a file of exactly maxBytes is accepted. Checking the
  // size first spares reading a file that would be refused anyway.
  if (maxBytes >= 0 && picked.size > maxBytes) throw FileTooLargeError(picked.size, maxBytes);
  // A profile may be tens of megabytes: it is read off the interface thread.
  auto reading = runOnWorker([file = *path, maxBytes] {
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) throw std::runtime_error(source.errorString().toStdString());
    // One byte past the bound: a file that grew after the check is refused too.
    return maxBytes >= 0 ? source.read(maxBytes + 1) : source.readAll();
  });
  picked.content = co_await std::move(reading);
  // With a bound of 100, a file that has grown to 150 bytes yields 101 here and is refused; the
  // error then reports 101, the bytes read, not the full size.
  if (maxBytes >= 0 && picked.content->size() > maxBytes) throw FileTooLargeError(picked.content->size(), maxBytes);
  co_return picked;
}

QCoro::Task<std::optional<QString>> FilePickerService::saveFile(QString name, QByteArray bytes) {
  // The cleaned name is only a proposal for the dialog. The bytes go to the path that comes back,
  // and nothing is written after a cancel.
  auto choosing = choose(true, safeProposedFileName(name));
  const std::optional<QString> path = co_await std::move(choosing);
  if (!path) co_return std::nullopt;
  auto writing = writeBytesAtomically(*path, std::move(bytes));
  co_await std::move(writing);
  co_return path;
}

}  // namespace quorvex

#include "file_picker.moc"
