/*
 * Tests CipherKey, which holds the process-wide key and IV behind AesCipher's configured forms,
 * whether set directly or loaded from a key file. Loading is checked in several ways. Accepted INI
 * layouts must load. Each refused file must give an error text that names the path and shows
 * nothing of the key. The file's permissions and owner are checked, as are unreadable files and
 * folders and a path swapped with a named pipe while it is read. The default path must follow
 * XDG_CONFIG_HOME. init sets a placeholder key before each function, so the checks can see that a
 * refused load leaves nothing configured.
 */
#include "aescipher.h"
#include "cipherkey.h"
#include "pipefaults.h"
#include "referencecipher.h"
#include "unprivilegedrun.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// High bytes on purpose: as Latin-1 they cannot turn up in an error text by chance.
const QByteArray keyHex = "f0e1d2c3b4a5968778695a4b3c2d1e0ff1e2d3c4b5a6978879a6b5c4d3e2f100";
const QByteArray ivHex = "a1b2c3d4e5f60718293a4b5c6d7e8f90";

// A key file as the loader wants it: private to its owner.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // Fails if any step fails, a short write included; the 0600 mode is set after writing, and
    // callers wanting other modes chmod afterwards.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size()
            && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// A null key or iv leaves its line out. An empty but non-null one writes the name with nothing
// after "=", so rows can tell a missing entry from an empty one.
QByteArray entries(const QByteArray &key, const QByteArray &iv)
{
    QByteArray content;
    if (!key.isNull())
        content += "key=" + key + '\n';
    if (!iv.isNull())
        content += "iv=" + iv + '\n';
    return content;
}

// What stands at the path of a case.
enum class Place { File, Nothing, Directory, NamedPipe, SymlinkLoop };

} // namespace

Q_DECLARE_METATYPE(Place)

class TestCipherKey : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();

    void configureChecksSizes();
    void goodFileLoads_data();
    void goodFileLoads();
    void brokenHeaderIsAlwaysRefused();
    void badFileIsRefused_data();
    void badFileIsRefused();
    void exposedFileIsRefused_data();
    void exposedFileIsRefused();
    void unreadableFileIsRefused_data();
    void unreadableFileIsRefused();
    void pathSwappedForPipeNeverBlocks();
    void defaultPathFollowsXdgConfigHome();

private:
    QTemporaryDir m_dir;
};

void TestCipherKey::init()
{
    QVERIFY(m_dir.isValid());
    // Every function starts configured, so a refused load can be seen to leave CipherKey
    // unconfigured.
    QVERIFY(CipherKey::configure(QByteArray(32, 'K'), QByteArray(16, 'V')));
}

void TestCipherKey::cleanupTestCase()
{
    CipherKey::clear();
}

void TestCipherKey::configureChecksSizes()
{
    CipherKey::clear();
    QVERIFY(!CipherKey::isConfigured());
    // A 31-byte key or a 17-byte IV is refused and leaves nothing configured; the configured
    // encryption then returns null.
    QVERIFY(!CipherKey::configure(QByteArray(31, 'k'), QByteArray(16, 'i')));
    QVERIFY(!CipherKey::configure(QByteArray(32, 'k'), QByteArray(17, 'i')));
    QVERIFY(!CipherKey::isConfigured());
    QVERIFY(AesCipher::encryptConfigured(QByteArray(16, 'd')).isNull());

    QVERIFY(CipherKey::configure(QByteArray(32, 'k'), QByteArray(16, 'i')));
    QVERIFY(CipherKey::isConfigured());
    CipherKey::clear();
    QVERIFY(!CipherKey::isConfigured());
}

void TestCipherKey::goodFileLoads_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("plain") << entries(keyHex, ivHex);
    // A [General] section, spaces around "=", any order of entries and upper-case hex are all
    // accepted.
    QTest::newRow("upper case, general section, spaces")
            << "[General]\niv = " + ivHex.toUpper() + "\nkey = " + keyHex.toUpper() + "\n";
    // A byte order mark, CRLF, a leading tab, a trailing space and a lone CR at the end are all
    // tolerated.
    QTest::newRow("byte order mark, CRLF, no final newline")
            << "\xEF\xBB\xBFkey=" + keyHex + "\r\n\tiv=" + ivHex + " \r";
    // Entries of other sections are not ours, nor are other names; a
    // serialized value is plain text here.
    QTest::newRow("comments, other sections and entries")
            << "; key=00\n# iv=00\n[Other]\nkey=zz\niv=\n[General]\n" + entries(keyHex, ivHex)
                    + "extra=@Variant(\\0\\0\\0\\transf)\nkeys=1\n";
    const QByteArray plain = entries(keyHex, ivHex);
    // Entries plus padding plus the newline make exactly 4096 bytes, the largest accepted; 4097 is
    // refused in badFileIsRefused.
    QTest::newRow("as large as a key file may be")
            << plain + QByteArray(4096 - plain.size() - 1, ';') + '\n';
}

void TestCipherKey::goodFileLoads()
{
    QFETCH(QByteArray, content);
    const QString path = m_dir.filePath(QStringLiteral("good.key"));
    QVERIFY(writeFile(path, content));

    QString error;
    QVERIFY(CipherKey::loadFile(path, &error));
    QVERIFY(error.isEmpty());
    QVERIFY(CipherKey::isConfigured());

    // Key and IV arrive as written, neither swapped nor cut.
    const QByteArray data(48, 'p');
    QCOMPARE(AesCipher::encryptConfigured(data),
             ReferenceCipher::encryptCbc(QByteArray::fromHex(keyHex), QByteArray::fromHex(ivHex),
                                         data));
}

// A file that is refused must be refused at every load, also when it is
// read again unchanged.
void TestCipherKey::brokenHeaderIsAlwaysRefused()
{
    const QString path = m_dir.filePath(QStringLiteral("broken-header.key"));
    QVERIFY(writeFile(path, "[General\n" + entries(keyHex, ivHex)));

    for (int load = 1; load <= 2; ++load) {
        QString error;
        QVERIFY2(!CipherKey::loadFile(path, &error), qPrintable(QString::number(load)));
        QVERIFY2(error.contains(QStringLiteral("not a valid INI file")), qPrintable(error));
        QVERIFY(!CipherKey::isConfigured());
    }
}

void TestCipherKey::badFileIsRefused_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    const QByteArray none;
    // %1 stands for the shown path, and each expected text only has to be contained in the error.
    QTest::newRow("missing file") << Place::Nothing << none << "%1 does not exist.";
    QTest::newRow("directory") << Place::Directory << none << "%1 cannot be read.";
    // Opened without waiting for a writer, and refused before it is read.
    QTest::newRow("named pipe") << Place::NamedPipe << none << "%1 cannot be read.";
    QTest::newRow("symbolic link loop")
            << Place::SymlinkLoop << none
            << "%1 cannot be reached: its path runs into a loop of symbolic links.";
    QTest::newRow("no key") << Place::File << entries(none, ivHex) << "no \"key\" entry";
    QTest::newRow("no iv") << Place::File << entries(keyHex, none) << "no \"iv\" entry";
    // With both entries missing, the key is the one reported.
    QTest::newRow("empty file") << Place::File << QByteArray("") << "no \"key\" entry";
    // Sizes are counted in hex digits: 64 digits make the 32-byte key, so 62, 66 and an empty
    // value are refused.
    QTest::newRow("key short") << Place::File << entries(keyHex.left(62), ivHex)
                               << "\"key\" entry of the cipher key file %1 must have 64";
    QTest::newRow("key long") << Place::File << entries(keyHex + "00", ivHex)
                              << "\"key\" entry of the cipher key file %1 must have 64";
    QTest::newRow("key empty") << Place::File << entries("", ivHex)
                               << "\"key\" entry of the cipher key file %1 must have 64";
    QTest::newRow("iv short") << Place::File << entries(keyHex, ivHex.left(30))
                              << "\"iv\" entry of the cipher key file %1 must have 32";
    QTest::newRow("key not hex") << Place::File << entries("g" + keyHex.mid(1), ivHex)
                                 << "\"key\" entry of the cipher key file %1 is not a hexadecimal";
    // A comma would let an INI reader split the value into a list; it must still be reported as
    // not hexadecimal.
    QTest::newRow("key as list") << Place::File
                                 << entries(keyHex.left(32) + "," + keyHex.mid(32), ivHex)
                                 << "\"key\" entry of the cipher key file %1 is not a hexadecimal";
    QTest::newRow("iv not hex") << Place::File << entries(keyHex, "0x" + ivHex.mid(2))
                                << "\"iv\" entry of the cipher key file %1 is not a hexadecimal";
    QTest::newRow("key only in another section")
            << Place::File
            << "[Other]\n" + entries(keyHex, none) + "[General]\n" + entries(none, ivHex)
            << "no \"key\" entry";
    // A repeated key or a line without "=" makes the whole file invalid rather than letting one
    // value win.
    QTest::newRow("key twice") << Place::File << entries(keyHex, ivHex) + "key=" + keyHex + "\n"
                               << "%1 is not a valid INI file.";
    QTest::newRow("line without equals sign")
            << Place::File << entries(keyHex, ivHex) + keyHex + "\n"
            << "%1 is not a valid INI file.";
    const QByteArray plain = entries(keyHex, ivHex);
    // plain plus (4097 minus plain's size) padding bytes is 4097 bytes, one over the limit.
    QTest::newRow("one byte too large")
            << Place::File << plain + QByteArray(4097 - plain.size(), ';')
            << "%1 is larger than 4096 bytes, too large for a key file.";
}

void TestCipherKey::badFileIsRefused()
{
    QFETCH(Place, place);
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);

    // Each row works at a path named by its data tag, so the files, folders, pipes and links of
    // earlier rows do not collide.
    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    const QByteArray encodedPath = QFile::encodeName(path);
    switch (place) {
    case Place::File:
        QVERIFY(writeFile(path, content));
        break;
    case Place::Nothing:
        break;
    case Place::Directory:
        QVERIFY(QDir().mkpath(path));
        break;
    case Place::NamedPipe:
        QCOMPARE(::mkfifo(encodedPath.constData(), 0600), 0);
        break;
    case Place::SymlinkLoop:
        // Two links pointing at each other turn the path into a loop.
        QVERIFY(QFile::link(path + QStringLiteral(".other"), path));
        QVERIFY(QFile::link(path, path + QStringLiteral(".other")));
        break;
    }
    const QString shownPath = QDir::toNativeSeparators(path);

    QString error;
    {
        // The rescuer is scoped to this one load, so wasNeeded speaks only about this call.
        const PipeRescuer rescuer(path);
        QVERIFY(!CipherKey::loadFile(path, &error));
        QVERIFY2(!rescuer.wasNeeded(), "the load waited for a writer of the named pipe");
    }
    QVERIFY(!CipherKey::isConfigured());
    QVERIFY2(error.contains(QString(expected).replace(QLatin1String("%1"), shownPath)),
             qPrintable(error));
    QVERIFY2(error.contains(shownPath), qPrintable(error));

    // The error may show neither a whole secret, nor its first 16 hex digits in either case, nor
    // its first 8 raw bytes read as Latin-1.
    for (const QByteArray &secret : {keyHex, ivHex}) {
        QVERIFY(!error.contains(QString::fromLatin1(secret), Qt::CaseInsensitive));
        QVERIFY(!error.contains(QString::fromLatin1(secret.left(16)), Qt::CaseInsensitive));
        QVERIFY(!error.contains(QString::fromLatin1(QByteArray::fromHex(secret).left(8))));
    }

    // A null error pointer must be accepted, and the file still refused.
    QVERIFY(!CipherKey::loadFile(path, nullptr));
}

void TestCipherKey::exposedFileIsRefused_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<QString>("expected"); // empty: the file loads

    const QString exposed = QStringLiteral(
            "The cipher key file %1 can be read or written by other users. Make it readable and "
            "writable by its owner only (chmod 600).");
    QTest::newRow("owner only") << 0600 << false << QString();
    QTest::newRow("owner may only read") << 0400 << false << QString();
    // Execution alone shows nothing and replaces nothing.
    QTest::newRow("all may execute") << 0711 << false << QString();
    QTest::newRow("group may read") << 0640 << false << exposed;
    QTest::newRow("group may write") << 0620 << false << exposed;
    QTest::newRow("others may read") << 0604 << false << exposed;
    QTest::newRow("others may write") << 0602 << false << exposed;
    QTest::newRow("everyone may read and write") << 0666 << false << exposed;
    QTest::newRow("another user's")
            << 0600 << true
            << QStringLiteral("The cipher key file %1 belongs to another user. Use a key file of "
                              "your own, readable by you only (chmod 600).");
}

// A key file that others may read, or that another user may have put there,
// is refused however sound its entries are, with a text that says how to
// mend it and shows nothing of the key.
void TestCipherKey::exposedFileIsRefused()
{
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(QString, expected);

    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    const QByteArray encodedPath = QFile::encodeName(path);
    QVERIFY(writeFile(path, entries(keyHex, ivHex)));
    QCOMPARE(::chmod(encodedPath.constData(), mode_t(mode)), 0);
    // Giving the file away needs root. Mode 0600 is kept, so only the ownership can cause the
    // refusal.
    if (otherOwner) {
        const passwd *nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || !nobody)
            QSKIP("only root can give a file to another user");
        QCOMPARE(::chown(encodedPath.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    }

    QString error;
    const bool loaded = CipherKey::loadFile(path, &error);
    // A refused file must leave no key configured, and a loaded one must set it.
    QCOMPARE(CipherKey::isConfigured(), loaded);
    if (expected.isEmpty()) {
        QVERIFY2(loaded, qPrintable(error));
        return;
    }
    QVERIFY(!loaded);
    // These texts are compared whole, not only searched for.
    QCOMPARE(error, expected.arg(QDir::toNativeSeparators(path)));
}

void TestCipherKey::unreadableFileIsRefused_data()
{
    QTest::addColumn<bool>("lockFolder");
    QTest::addColumn<QString>("expected");

    QTest::newRow("file without read permission")
            << false << QStringLiteral("The cipher key file %1 cannot be read.");
    QTest::newRow("folder without search permission")
            << true
            << QStringLiteral("The cipher key file %1 cannot be reached: this user may not search "
                              "one of its folders.");
}

void TestCipherKey::unreadableFileIsRefused()
{
    QFETCH(bool, lockFolder);
    QFETCH(QString, expected);
    UNPRIVILEGED_WHEN_ROOT(true);

    // Created after the switch of user, so the folder and file belong to the user the load runs
    // as, who may then change their permissions.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/cipher.key");
    QVERIFY(writeFile(path, entries(keyHex, ivHex)));
    const QString locked = lockFolder ? folder : path;
    const QFile::Permissions permissions = QFile::permissions(locked);
    // Back again at the end, so that the folder can be removed.
    const auto unlock = qScopeGuard([&] { QFile::setPermissions(locked, permissions); });
    // The folder keeps read and write but loses search, so the file cannot be reached; the file
    // keeps only write, so it cannot be read.
    QVERIFY(QFile::setPermissions(
            locked, lockFolder ? QFile::ReadOwner | QFile::WriteOwner : QFile::WriteOwner));
    // If this user can still open the file, the permissions prove nothing here and the case is
    // skipped.
    QFile probe(path);
    if (probe.open(QIODevice::ReadOnly))
        QSKIP("file permissions do not restrict this user");

    QString error;
    QVERIFY(!CipherKey::loadFile(path, &error));
    QVERIFY(!CipherKey::isConfigured());
    QCOMPARE(error, expected.arg(QDir::toNativeSeparators(path)));
}

// The path turns between a key file and a named pipe all the time while the
// loader reads it: each load either reads the key file or refuses what it
// found, and none waits for a writer of the pipe.
void TestCipherKey::pathSwappedForPipeNeverBlocks()
{
    const QString path = m_dir.filePath(QStringLiteral("swapped.key"));
    const QString regular = m_dir.filePath(QStringLiteral("swapped.file"));
    const QString pipe = m_dir.filePath(QStringLiteral("swapped.pipe"));
    QVERIFY(writeFile(regular, entries(keyHex, ivHex)));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // path starts as a private copy of the key file, so loads can succeed from the start.
    QVERIFY(QFile::copy(regular, path));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));

    const PipeRescuer rescuer(pipe);
    const PathSwapper swapper(path, pipe, regular);

    QStringList unexpected;
    int loaded = 0;
    int refused = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    // Stops after 500 ms or five unexpected errors, whichever comes first, keeping a failing run
    // short.
    while (elapsed.elapsed() < 500 && unexpected.size() < 5) {
        QString error;
        if (CipherKey::loadFile(path, &error))
            ++loaded;
        else if (error == QStringLiteral("The cipher key file %1 cannot be read.").arg(path))
            ++refused;
        else
            unexpected << error;
    }
    QVERIFY2(!rescuer.wasNeeded(), "a load waited for a writer of the named pipe");
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(QLatin1Char('\n'))));
    // Asks for more than 100 swaps and at least one load and one refusal, so both outcomes were
    // actually met.
    QVERIFY2(swapper.swaps() > 100 && loaded > 0 && refused > 0,
             qPrintable(QStringLiteral("%1 swaps, %2 loads, %3 refusals")
                                .arg(swapper.swaps())
                                .arg(loaded)
                                .arg(refused)));
}

void TestCipherKey::defaultPathFollowsXdgConfigHome()
{
    // Whether the variable was set is kept apart from its value, since a set but empty variable
    // differs from an unset one.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("XDG_CONFIG_HOME", saved);
        else
            qunsetenv("XDG_CONFIG_HOME");
    });

    // Two homes in turn show the path is taken from the environment at each call.
    for (const QString &name : {QStringLiteral("first"), QStringLiteral("second")}) {
        const QString home = m_dir.filePath(name);
        QVERIFY(QDir().mkpath(home + QStringLiteral("/zavolt-updater")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
        QCOMPARE(CipherKey::defaultFilePath(), home + QStringLiteral("/zavolt-updater/cipher.key"));
    }

    // The file goes under the second home, the last one set, and the loader must accept it at the
    // default path.
    QVERIFY(writeFile(CipherKey::defaultFilePath(), entries(keyHex, ivHex)));
    QString error;
    QVERIFY2(CipherKey::loadFile(CipherKey::defaultFilePath(), &error), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestCipherKey)
#include "test_cipherkey.moc"
