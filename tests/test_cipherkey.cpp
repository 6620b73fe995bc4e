#include "aescipher.h"
#include "cipherkey.h"
#include "referencecipher.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace {

// High bytes on purpose: as Latin-1 they cannot turn up in an error text by chance.
const QByteArray keyHex = "f0e1d2c3b4a5968778695a4b3c2d1e0ff1e2d3c4b5a6978879a6b5c4d3e2f100";
const QByteArray ivHex = "a1b2c3d4e5f60718293a4b5c6d7e8f90";

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray entries(const QByteArray &key, const QByteArray &iv)
{
    QByteArray content;
    if (!key.isNull())
        content += "key=" + key + '\n';
    if (!iv.isNull())
        content += "iv=" + iv + '\n';
    return content;
}

} // namespace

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
    void unreadableFileIsRefused();
    void defaultPathFollowsXdgConfigHome();

private:
    QTemporaryDir m_dir;
};

void TestCipherKey::init()
{
    QVERIFY(m_dir.isValid());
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
    QTest::newRow("upper case, general section, spaces")
            << "[General]\niv = " + ivHex.toUpper() + "\nkey = " + keyHex.toUpper() + "\n";
    QTest::newRow("byte order mark, CRLF, no final newline")
            << "\xEF\xBB\xBFkey=" + keyHex + "\r\n\tiv=" + ivHex + " \r";
    // Entries of other sections are not ours, nor are other names; a
    // serialized value is plain text here.
    QTest::newRow("comments, other sections and entries")
            << "; key=00\n# iv=00\n[Other]\nkey=zz\niv=\n[General]\n" + entries(keyHex, ivHex)
                    + "extra=@Variant(\\0\\0\\0\\transf)\nkeys=1\n";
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
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::addColumn<bool>("directory");
    QTest::addColumn<QString>("expected");

    const QByteArray none;
    QTest::newRow("missing file") << none << false << "does not exist";
    QTest::newRow("directory") << none << true << "cannot be read";
    QTest::newRow("no key") << entries(none, ivHex) << false << "no \"key\" entry";
    QTest::newRow("no iv") << entries(keyHex, none) << false << "no \"iv\" entry";
    QTest::newRow("empty file") << QByteArray("") << false << "no \"key\" entry";
    QTest::newRow("key short") << entries(keyHex.left(62), ivHex) << false
                               << "\"key\" entry of the cipher key file %1 must have 64";
    QTest::newRow("key long") << entries(keyHex + "00", ivHex) << false
                              << "\"key\" entry of the cipher key file %1 must have 64";
    QTest::newRow("key empty") << entries("", ivHex) << false
                               << "\"key\" entry of the cipher key file %1 must have 64";
    QTest::newRow("iv short") << entries(keyHex, ivHex.left(30)) << false
                              << "\"iv\" entry of the cipher key file %1 must have 32";
    QTest::newRow("key not hex") << entries("g" + keyHex.mid(1), ivHex) << false
                                 << "\"key\" entry of the cipher key file %1 is not a hexadecimal";
    QTest::newRow("key as list") << entries(keyHex.left(32) + "," + keyHex.mid(32), ivHex) << false
                                 << "\"key\" entry of the cipher key file %1 is not a hexadecimal";
    QTest::newRow("iv not hex") << entries(keyHex, "0x" + ivHex.mid(2)) << false
                                << "\"iv\" entry of the cipher key file %1 is not a hexadecimal";
    QTest::newRow("key only in another section")
            << "[Other]\n" + entries(keyHex, none) + "[General]\n" + entries(none, ivHex) << false
            << "no \"key\" entry";
    QTest::newRow("key twice") << entries(keyHex, ivHex) + "key=" + keyHex + "\n"
                               << false << "not a valid INI file";
    QTest::newRow("line without equals sign") << entries(keyHex, ivHex) + keyHex + "\n"
                                              << false << "not a valid INI file";
    QTest::newRow("too large") << entries(keyHex, ivHex) + QByteArray(4096, ';') << false
                               << "not a valid INI file";
}

void TestCipherKey::badFileIsRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, directory);
    QFETCH(QString, expected);

    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    if (directory)
        QVERIFY(QDir().mkpath(path));
    else if (!content.isNull())
        QVERIFY(writeFile(path, content));
    const QString shownPath = QDir::toNativeSeparators(path);

    QString error;
    QVERIFY(!CipherKey::loadFile(path, &error));
    QVERIFY(!CipherKey::isConfigured());
    QVERIFY2(error.contains(QString(expected).replace(QLatin1String("%1"), shownPath)),
             qPrintable(error));
    QVERIFY2(error.contains(shownPath), qPrintable(error));

    for (const QByteArray &secret : {keyHex, ivHex}) {
        QVERIFY(!error.contains(QString::fromLatin1(secret), Qt::CaseInsensitive));
        QVERIFY(!error.contains(QString::fromLatin1(secret.left(16)), Qt::CaseInsensitive));
        QVERIFY(!error.contains(QString::fromLatin1(QByteArray::fromHex(secret).left(8))));
    }

    QVERIFY(!CipherKey::loadFile(path, nullptr));
}

void TestCipherKey::unreadableFileIsRefused()
{
    const QString path = m_dir.filePath(QStringLiteral("locked.key"));
    QVERIFY(writeFile(path, entries(keyHex, ivHex)));
    QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
    QFile probe(path);
    if (probe.open(QIODevice::ReadOnly))
        QSKIP("file permissions do not restrict this user");

    QString error;
    QVERIFY(!CipherKey::loadFile(path, &error));
    QVERIFY(!CipherKey::isConfigured());
    QVERIFY2(error.contains(QStringLiteral("cannot be read")), qPrintable(error));
}

void TestCipherKey::defaultPathFollowsXdgConfigHome()
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("XDG_CONFIG_HOME", saved);
        else
            qunsetenv("XDG_CONFIG_HOME");
    });

    for (const QString &name : {QStringLiteral("first"), QStringLiteral("second")}) {
        const QString home = m_dir.filePath(name);
        QVERIFY(QDir().mkpath(home + QStringLiteral("/zavolt-updater")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
        QCOMPARE(CipherKey::defaultFilePath(), home + QStringLiteral("/zavolt-updater/cipher.key"));
    }

    QVERIFY(writeFile(CipherKey::defaultFilePath(), entries(keyHex, ivHex)));
    QString error;
    QVERIFY2(CipherKey::loadFile(CipherKey::defaultFilePath(), &error), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestCipherKey)
#include "test_cipherkey.moc"
