#pragma once
// Real POSIX file operations with faults on demand: a chosen call fails with
// a chosen errno, or blocks until the test opens a gate. Only what cannot be
// produced for real here (a full disk, a hung file system) goes through it.
#include <QString>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/app_context.h"
#include "foundation/files/file_ops.h"

namespace quorvex::test {

enum class Op {
  createExclusive,
  writeAll,
  syncFile,
  closeFile,
  rename,
  removeFile,
  status,
  list,
  chmod,
  makeDirs,
  syncFolder
};

// A gate that blocked calls wait on until it is opened.
class Gate {
 public:
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  int waiting() {
    std::lock_guard lock(m_);
    return waiting_;
  }
  // Blocks until `n` callers are waiting at the gate.
  void awaitWaiting(int n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

class ScriptedFileOps : public FileOps {
 public:
  // The next `times` calls of `op` (all when times < 0) fail with `err`.
  void failWith(Op op, int err, int times = -1) {
    std::lock_guard lock(m_);
    faults_[op] = {err, times};
  }
  // Calls of `op` wait at `gate` first (then run for real).
  void blockOn(Op op, std::shared_ptr<Gate> gate) {
    std::lock_guard lock(m_);
    gates_[op] = std::move(gate);
  }
  // Calls of `op` return at once without doing anything.
  void skip(Op op) {
    std::lock_guard lock(m_);
    skipped_.insert(op);
  }
  std::vector<QString> created() {
    std::lock_guard lock(m_);
    return created_;
  }
  int calls(Op op) {
    std::lock_guard lock(m_);
    return calls_[op];
  }
  // Every call in order, with the path it was made on.
  std::vector<std::pair<Op, QString>> history() {
    std::lock_guard lock(m_);
    return history_;
  }

  int createExclusive(const QString& path, mode_t mode) override {
    {
      std::lock_guard lock(m_);
      created_.push_back(path);
    }
    before(Op::createExclusive, path);
    return FileOps::createExclusive(path, mode);
  }
  void writeAll(int fd, QByteArrayView bytes, const QString& path) override {
    before(Op::writeAll, path);
    FileOps::writeAll(fd, bytes, path);
  }
  void syncFile(int fd, const QString& path) override {
    before(Op::syncFile, path);
    FileOps::syncFile(fd, path);
  }
  void closeFile(int fd, const QString& path) override {
    // A failed close still releases the descriptor, as close(2) does.
    try {
      before(Op::closeFile, path);
    } catch (...) {
      FileOps::closeFile(fd, path);
      throw;
    }
    FileOps::closeFile(fd, path);
  }
  void rename(const QString& from, const QString& to) override {
    before(Op::rename, from);
    FileOps::rename(from, to);
  }
  void removeFile(const QString& path) override {
    before(Op::removeFile, path);
    FileOps::removeFile(path);
  }
  void syncFolder(const QString& folder) override {
    if (before(Op::syncFolder, folder)) FileOps::syncFolder(folder);
  }
  std::optional<FileStatus> status(const QString& path) override {
    before(Op::status, path);
    return FileOps::status(path);
  }
  void chmod(const QString& path, mode_t mode) override {
    if (before(Op::chmod, path)) FileOps::chmod(path, mode);
  }
  void makeDirs(const QString& path, mode_t mode) override {
    if (before(Op::makeDirs, path)) FileOps::makeDirs(path, mode);
  }
  std::vector<DirEntry> list(const QString& folder, std::size_t maxEntries,
                             const std::atomic<bool>* cancel) override {
    before(Op::list, folder);
    return FileOps::list(folder, maxEntries, cancel);
  }

 private:
  // False when the call is to be skipped.
  bool before(Op op, const QString& path) {
    std::shared_ptr<Gate> gate;
    int err = 0;
    bool run = true;
    {
      std::lock_guard lock(m_);
      ++calls_[op];
      history_.emplace_back(op, path);
      if (auto g = gates_.find(op); g != gates_.end()) gate = g->second;
      if (auto f = faults_.find(op); f != faults_.end() && f->second.times != 0) {
        err = f->second.err;
        if (f->second.times > 0) --f->second.times;
      }
      run = !skipped_.count(op);
    }
    if (gate) gate->wait();
    if (err) throw FileSystemError(QStringLiteral("scripted failure"), path, err);
    return run;
  }

  struct Fault {
    int err;
    int times;
  };
  std::mutex m_;
  std::map<Op, Fault> faults_;
  std::map<Op, std::shared_ptr<Gate>> gates_;
  std::map<Op, int> calls_;
  std::vector<std::pair<Op, QString>> history_;
  std::set<Op> skipped_;
  std::vector<QString> created_;
};

// Installs a ScriptedFileOps into the current context and returns it.
inline std::shared_ptr<ScriptedFileOps> installScriptedFileOps() {
  auto ops = std::make_shared<ScriptedFileOps>();
  AppContext::current().service<FileOpsService>().setOps(ops);
  return ops;
}

}  // namespace quorvex::test
