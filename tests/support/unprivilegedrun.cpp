/*
 * Runs the rest of a test as user nobody when the process is root. The constructor forks; the
 * parent waits and records a skip or failure text. The child drops its groups and ids, gets its
 * own configuration folder with a copy of the key file, and carries on with the test. The child
 * ends in the destructor with _exit, its status telling whether the current test failed.
 */
#include "unprivilegedrun.h"

#include "cipherkey.h"
#include "testdata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The child's exit status when it could not become the unprivileged user.
constexpr int cannotDropStatus = 125;

} // namespace

UnprivilegedRun::UnprivilegedRun(bool wanted)
{
    // Without root, or when not wanted, nothing forks and neither parent nor child is set.
    if (!wanted || ::geteuid() != 0)
        return;
    parent = true;
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody) {
        skipText = QStringLiteral("there is no user nobody to run as");
        return;
    }
    const uid_t user = nobody->pw_uid;
    const gid_t group = nobody->pw_gid;

    const QString keyPath = CipherKey::defaultFilePath();
    // Read as root before the fork, because the child looks in its own configuration folder once
    // it is nobody.
    hasKeyFile = QFileInfo(keyPath).isFile();
    if (hasKeyFile)
        keyFile = readFile(keyPath);

    // Output still buffered would be written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        failureText = QStringLiteral("fork failed: %1").arg(qt_error_string(errno));
    } else if (pid == 0) {
        becomeChild(user, group);
    } else {
        waitForChild(pid);
    }
    // Each process wipes its copy of the key once it has been written or is no longer needed.
    keyFile.fill('\0');
}

UnprivilegedRun::~UnprivilegedRun()
{
    if (!child)
        return;
    // Removed by hand because _exit runs no destructors.
    configHome.reset();
    std::fflush(nullptr);
    ::_exit(QTest::currentTestFailed() ? 1 : 0);
}

void UnprivilegedRun::becomeChild(uid_t user, gid_t group)
{
    parent = false;
    child = true;
    // A child whose parent is gone (a test timeout) must not linger.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Groups first, then the gid, then the uid, since after setresuid the others can no longer be
    // changed. The geteuid check confirms the drop took.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0
        || ::setresuid(user, user, user) != 0 || ::geteuid() != user)
        ::_exit(cannotDropStatus);
    // A change of user makes the process undumpable, which leaves its /proc
    // entries to root; the sanitizers read them.
    ::prctl(PR_SET_DUMPABLE, 1);

    configHome = std::make_unique<QTemporaryDir>();
    if (!configHome->isValid()) {
        std::fprintf(stderr, "the unprivileged run has no configuration location\n");
        ::_exit(1);
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome->path()));
    if (hasKeyFile) {
        const QString keyPath = CipherKey::defaultFilePath();
        if (!QDir().mkpath(QFileInfo(keyPath).absolutePath()) || !writeFile(keyPath, keyFile)
            || !QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner)) {
            std::fprintf(stderr, "the unprivileged run has no key file\n");
            ::_exit(1);
        }
    }
}

void UnprivilegedRun::waitForChild(pid_t child)
{
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Status 125 marks a failed drop and becomes a skip; any other non-zero status is a failure.
    if (waited < 0)
        failureText = QStringLiteral("waiting for the unprivileged run failed");
    else if (WIFSIGNALED(status))
        failureText
                = QStringLiteral("the unprivileged run died of signal %1").arg(WTERMSIG(status));
    else if (WEXITSTATUS(status) == cannotDropStatus)
        skipText = QStringLiteral("this process may not become user nobody");
    else if (WEXITSTATUS(status) != 0)
        failureText = QStringLiteral("the run as user nobody failed; its messages stand above");
}
