// Faults of the file system and steps of another program, put into the
// system calls that a settings save makes on its own new file.
#ifndef SAVECALLFAULTS_H
#define SAVECALLFAULTS_H

#include <QVector>

#include <atomic>
#include <functional>

// What the save's system calls on its own new file (".settings-..." beside
// the target) meet, made inside those calls by the definitions of fsync,
// close, fchmod, renameat2, renameat, linkat and unlinkat in
// savecallfaults.cpp: a file system that cannot write the file out, keep its
// mode, take renameat2's flags, make a hard link or rename an open file, or
// another program's steps just before the save's renameat2 and linkat calls.
struct SaveCallFaults
{
    // The next fsync or close of the new file fails with EIO; cleared when
    // it has.
    std::atomic<bool> failSync{false};
    std::atomic<bool> failClose{false};
    // The next fchmod of the new file fails with this error; cleared when it
    // has.
    std::atomic<int> chmodError{0};
    // Every renameat2 with RENAME_EXCHANGE, or with RENAME_NOREPLACE, fails
    // with this error, unless 0: FUSE file systems that lack the flag answer
    // EINVAL, EOPNOTSUPP or whatever else their authors chose.
    int exchangeError = 0;
    int noReplaceError = 0;
    // As an SMB share does: renameat2, renameat, linkat and unlinkat of the
    // new file fail with EBUSY while a descriptor other than an O_PATH one
    // is open on it in this process, and a plain rename over an earlier
    // file removes that file before it fails so.
    bool busyWhileOpen = false;
    // How often such a call looked for open descriptors.
    int openChecks = 0;
    // Every linkat of the new file fails with this error, unless 0.
    int linkError = 0;
    // Run in turn, each just before a renameat2 or linkat of the new file,
    // one that the faults above refuse too. The plain renameat runs none:
    // over an earlier file it follows a refused swap, whose step is then the
    // last thing before it; after a refused link it follows a check that
    // the name is free, and what came to the name in between would only be
    // replaced, as by any rename.
    QVector<std::function<void()>> beforeNameChanges;
    int nameChanges = 0;
    // How often the save's renameat2 was refused, and how often it called
    // linkat.
    int refusedRenames = 0;
    int links = 0;
};

// Puts faults into the save's calls for the length of a scope.
class InjectedSaveCalls
{
public:
    explicit InjectedSaveCalls(SaveCallFaults &faults);
    ~InjectedSaveCalls();
    InjectedSaveCalls(const InjectedSaveCalls &) = delete;
    InjectedSaveCalls &operator=(const InjectedSaveCalls &) = delete;
};

#endif // SAVECALLFAULTS_H
