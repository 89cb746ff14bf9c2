#pragma once
// What a killed client leaves of its cores. Each started core is recorded
// in the support folder ("core_process.json": pid, executable, start time);
// the next start ends the recorded core when that pid still is that program
// started at that time, and removes the private attempt folders
// "/tmp/tandrel-<pid>-*" of clients that are gone.
#include <qcoro/qcorotask.h>

#include <QString>
#include <sys/types.h>

namespace quorvex {

inline const QString kCoreRecordName = QStringLiteral("core_process.json");

// Records the running core `pid`; failures are logged, never thrown.
QCoro::Task<> recordCoreProcess(qint64 pid);

// Ends the core recorded by an earlier run when it still runs as
// `coreExecutable`, started when recorded; waits a little for it to go and
// removes the record. True when one was ended. Never throws.
QCoro::Task<bool> endLeftoverCore(QString coreExecutable);

// Removes the attempt folders in `root` of processes that are gone (real
// folders of this user only); answers how many. Never throws.
int sweepDeadAttemptFolders(const QString& root = QStringLiteral("/tmp"));

}  // namespace quorvex
