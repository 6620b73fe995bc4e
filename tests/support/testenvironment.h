// The environment every test program runs in, and the main functions that
// set it up before the application object exists. Qt's file dialog keeps its
// history in the configuration location, fontconfig its caches in the cache
// location, and with no runtime location Qt makes /tmp/runtime-<user>: all
// of them would outlast a run in the user's own files, so a test program
// gets these locations of its own, in one temporary folder removed when the
// program ends.
#ifndef TESTENVIRONMENT_H
#define TESTENVIRONMENT_H

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtGlobal>
#include <QtTest/QTest>

class TestEnvironment
{
public:
    enum Platform {
        // What QT_QPA_PLATFORM or the session gives.
        GivenPlatform,
        // The offscreen platform unless QT_QPA_PLATFORM names another: for
        // the programs that drive the main window without a display.
        OffscreenUnlessGiven
    };

    explicit TestEnvironment(Platform platform = GivenPlatform)
    {
        if (platform == OffscreenUnlessGiven && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // A runtime location that the session gives stays: its display
        // server's socket is found there.
        const bool runtimeGiven = !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR");
        valid = home.isValid() && useFolder("XDG_CONFIG_HOME", QStringLiteral("config"))
                && useFolder("XDG_CACHE_HOME", QStringLiteral("cache"))
                && (runtimeGiven || useFolder("XDG_RUNTIME_DIR", QStringLiteral("runtime")))
                && configIsHere();
        if (!valid)
            qCritical("the test program has no configuration, cache and runtime locations of "
                      "its own");
    }

    bool isValid() const { return valid; }

private:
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

    // Whether Qt itself now keeps configuration here rather than in the
    // user's own location.
    bool configIsHere() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                == home.filePath(QStringLiteral("config"));
    }

    QTemporaryDir home;
    bool valid = false;
};

// A main function that sets up the test environment before it runs body.
#define ZAVOLT_TEST_MAIN_IN_ENVIRONMENT(...) \
    int main(int argc, char *argv[]) \
    { \
        const TestEnvironment environment; \
        if (!environment.isValid()) \
            return 1; \
        __VA_ARGS__ \
    }

// What QTEST_MAIN, QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN do, in the test
// environment.
#define ZAVOLT_TEST_MAIN(TestObject) ZAVOLT_TEST_MAIN_IN_ENVIRONMENT(QTEST_MAIN_IMPL(TestObject))

#define ZAVOLT_TEST_GUILESS_MAIN(TestObject) \
    ZAVOLT_TEST_MAIN_IN_ENVIRONMENT( \
            TESTLIB_SELFCOVERAGE_START(#TestObject) \
            QTest::Internal::callInitMain<TestObject>(); \
            QCoreApplication app(argc, argv); \
            app.setAttribute(Qt::AA_Use96Dpi, true); \
            TestObject tc; \
            QTEST_SET_MAIN_SOURCE_PATH \
            return QTest::qExec(&tc, argc, argv);)

#define ZAVOLT_TEST_APPLESS_MAIN(TestObject) \
    ZAVOLT_TEST_MAIN_IN_ENVIRONMENT( \
            TESTLIB_SELFCOVERAGE_START(TestObject) \
            TestObject tc; \
            QTEST_SET_MAIN_SOURCE_PATH \
            return QTest::qExec(&tc, argc, argv);)

#endif // TESTENVIRONMENT_H
