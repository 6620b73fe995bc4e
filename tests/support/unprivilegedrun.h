// Root opens and searches whatever the permissions say, so a case about a
// missing right runs, when the suite runs as root, as the user "nobody": the
// test function forks, the child drops to that user, goes on with the rest of
// the function and ends when it returns; the parent waits for the child and
// takes over its verdict.
#ifndef UNPRIVILEGEDRUN_H
#define UNPRIVILEGEDRUN_H

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <sys/types.h>

class UnprivilegedRun
{
public:
    // Forks when wanted and the process runs as root; otherwise the function
    // goes on in this process as it is. The child gets a configuration
    // location of its own, the parent's being closed to it, with a copy of
    // the parent's key file if there is one.
    explicit UnprivilegedRun(bool wanted);
    // In the child: ends it, with a failure of the test function as its exit
    // status. Declared first in the function, it ends after everything else.
    ~UnprivilegedRun();
    UnprivilegedRun(const UnprivilegedRun &) = delete;
    UnprivilegedRun &operator=(const UnprivilegedRun &) = delete;

    // A child ran the rest of the function, or could not be started.
    bool isParent() const { return parent; }
    // In the parent: empty when the child passed, otherwise what went wrong.
    QString failure() const { return failureText; }
    // In the parent: why no unprivileged run is possible here, if it is not.
    QString skipReason() const { return skipText; }

private:
    void becomeChild(uid_t user, gid_t group);
    void waitForChild(pid_t child);

    bool parent = false;
    bool child = false;
    QString failureText;
    QString skipText;
    QByteArray keyFile;
    bool hasKeyFile = false;
    std::unique_ptr<QTemporaryDir> configHome;
};

// Runs the rest of the test function as an unprivileged user when condition
// holds and the suite runs as root; skips where that user cannot be had.
#define UNPRIVILEGED_WHEN_ROOT(condition) \
    UnprivilegedRun unprivilegedRun(condition); \
    if (unprivilegedRun.isParent()) { \
        if (!unprivilegedRun.skipReason().isEmpty()) \
            QSKIP(qPrintable(unprivilegedRun.skipReason())); \
        QVERIFY2(unprivilegedRun.failure().isEmpty(), qPrintable(unprivilegedRun.failure())); \
        return; \
    } \
    do { \
    } while (false)

#endif // UNPRIVILEGEDRUN_H
