// The environment every test program runs in, set up before main, so that
// the programs end with Qt's own QTEST_MAIN, QTEST_GUILESS_MAIN or
// QTEST_APPLESS_MAIN. Qt's file dialog keeps its history in the configuration
// location, fontconfig its caches in the cache location, and with no runtime
// location Qt makes /tmp/runtime-<user>: all of them would outlast a run in
// the user's own files, so a test program gets these locations of its own,
// in one temporary folder removed when the program ends, after its
// application object. A program runs on the offscreen platform unless
// QT_QPA_PLATFORM names another: run by hand, it needs no display and
// behaves as it does under CTest.
//
// Nothing refers to this file. It is built as an object library, which the
// linker takes whole; from a static archive it would be left out.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtGlobal>

#include <cstdlib>

#include <unistd.h>

namespace {

class TestEnvironment
{
public:
    TestEnvironment()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        const QString failure = setUp();
        if (failure.isEmpty())
            return;
        // Before any test has run: none of them may run in the user's files.
        qCritical("the test program has no private locations for its configuration, cache and "
                  "runtime files: %s",
                  qPrintable(failure));
        home.remove();
        std::exit(EXIT_FAILURE);
    }

    ~TestEnvironment()
    {
        // A forked child that ends through exit() leaves the folder to the
        // process that made it.
        if (::getpid() != owner)
            home.setAutoRemove(false);
    }

private:
    // What is missing; empty when every location is in place.
    QString setUp()
    {
        if (!home.isValid())
            return QStringLiteral("cannot make a temporary folder in %1: %2")
                    .arg(QDir::tempPath(), home.errorString());
        // A runtime location that the session gives stays: its display
        // server's socket is found there.
        const bool runtimeGiven = !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR");
        if (!useFolder("XDG_CONFIG_HOME", QStringLiteral("config"))
            || !useFolder("XDG_CACHE_HOME", QStringLiteral("cache"))
            || (!runtimeGiven && !useFolder("XDG_RUNTIME_DIR", QStringLiteral("runtime"))))
            return QStringLiteral("cannot make its folders in %1").arg(home.path());
        // Whether Qt itself now keeps configuration here rather than in the
        // user's own location.
        const QString config
                = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        if (config != home.filePath(QStringLiteral("config")))
            return QStringLiteral("Qt keeps its configuration in %1").arg(config);
        return QString();
    }

    // Only for its owner, as Qt wants the runtime location.
    bool useFolder(const char *variable, const QString &name)
    {
        const QString path = home.filePath(name);
        if (!QDir().mkdir(path)
            || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        qputenv(variable, QFile::encodeName(path));
        return true;
    }

    const pid_t owner = ::getpid();
    QTemporaryDir home{QDir::temp().filePath(QStringLiteral("test-locations-XXXXXX"))};
};

const TestEnvironment environment;

} // namespace
