// Faults the updater must live through: a serial device that vanishes during
// a run, update and key files that change between choosing and preparing, a
// UDP peer that is not there, settings paths that are directories. The real
// window runs on the offscreen platform against real far ends: a
// pseudo-terminal, a UDP socket on 127.0.0.1 and the tests' own packet
// decoder. The test answers every message box and file dialog.
#include "cipherkey.h"
#include "clientsignallog.h"
#include "comerror.h"
#include "idlecheck.h"
#include "mainwintesting.h"
#include "packetdecoder.h"
#include "pipefaults.h"
#include "ptypair.h"
#include "unprivilegedrun.h"
#include "zavoltupdate.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QHostAddress>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPort>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <cerrno>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using VXQtLibCore::ComError;

namespace {

const int binBlocks = 10;
const int binSize = (binBlocks - 1) * 512 + 100;

// The UDP method with a host on the loopback address, so that nothing goes
// to the broadcast address. The refresh after every action checks COM direct
// again, so callers check UDP again before each action that must see it.
void chooseLoopbackUdp(const MainWin &window, quint16 port)
{
    child<QRadioButton>(window, "rbUDPBroadcast")->setChecked(true);
    child<QLineEdit>(window, "edtIP")->setText(QStringLiteral("127.0.0.1"));
    child<QSpinBox>(window, "numUDPPort")->setValue(port);
}

QByteArray gatherAtLeast(PtyPair &pty, int byteCount, int timeoutMs = 10000)
{
    return gatherUntil(
            pty, [byteCount](const QByteArray &received) { return received.size() >= byteCount; },
            timeoutMs);
}

// What was already on its way when a run ended: waits until the far end has
// been quiet for a while, so that a slow machine does not make late bytes of
// the old run look like new ones.
QByteArray drainUntilQuiet(PtyPair &pty)
{
    QByteArray received;
    QElapsedTimer total;
    total.start();
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 150 && total.elapsed() < 10000) {
        QTest::qWait(5);
        const QByteArray more = pty.readAll();
        if (!more.isEmpty()) {
            received += more;
            quiet.restart();
        }
    }
    return received;
}

QList<int> repeated(int value, int count)
{
    QList<int> values;
    for (int i = 0; i < count; ++i)
        values << value;
    return values;
}

// Restores a file's rights when the scope ends, also when a check fails, so
// that the temporary directory can be removed.
class PermissionsBack
{
public:
    explicit PermissionsBack(const QString &path)
        : path(path), permissions(QFile::permissions(path))
    { }
    ~PermissionsBack() { QFile::setPermissions(path, permissions); }
    PermissionsBack(const PermissionsBack &) = delete;
    PermissionsBack &operator=(const PermissionsBack &) = delete;

private:
    QString path;
    QFile::Permissions permissions;
};

// A directory, holding one file, where the window looks for a settings
// file, in a working directory of its own that becomes the current one.
class DirectoryInPlace
{
public:
    explicit DirectoryInPlace(const QString &name)
    {
        valid = workDir.isValid() && QDir::setCurrent(workDir.path());
        // As the window names it: from the current directory.
        directory = QDir(QDir::currentPath()).filePath(name);
        valid = valid && QDir().mkdir(directory)
                && writeFile(directory + QStringLiteral("/kept.txt"), "kept");
        before = contents();
    }

    bool isValid() const { return valid; }
    QString path() const { return directory; }

    // The file dialog's answers: each choice within the working directory,
    // an empty one for cancelling.
    QStringList answers(const QStringList &choices) const
    {
        QStringList paths;
        for (const QString &choice : choices)
            paths << (choice.isEmpty() ? QString() : QDir(QDir::currentPath()).filePath(choice));
        return paths;
    }

    // The working directory's entries, the directory's, and its file.
    QString contents() const
    {
        return entries(QDir::currentPath()).join(QLatin1Char(' ')) + QStringLiteral(" | ")
                + entries(directory).join(QLatin1Char(' ')) + QStringLiteral(" | ")
                + QString::fromLatin1(readFile(directory + QStringLiteral("/kept.txt")));
    }

    // Still a directory with its file unchanged, and nothing new beside it.
    bool isIntact() const { return QFileInfo(directory).isDir() && contents() == before; }

private:
    QTemporaryDir workDir;
    QString directory;
    QString before;
    bool valid = false;
};

enum class FileFault { Deleted, Directory, NoReadPermission, NamedPipe, Huge, SizeUnknown };
enum class KeyFault { Removed, Directory, NoReadPermission, OpenToOthers, Contents };

} // namespace

Q_DECLARE_METATYPE(FileFault)
Q_DECLARE_METATYPE(KeyFault)

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serialDeviceVanishesDuringRun_data();
    void serialDeviceVanishesDuringRun();

    void updateFileGoneBeforePrepare_data();
    void updateFileGoneBeforePrepare();
    void updateFileReplacedBeforePrepare_data();
    void updateFileReplacedBeforePrepare();

    void keyFileChangedBetweenPrepares_data();
    void keyFileChangedBetweenPrepares();
    void keyFileUnusableDuringRun_data();
    void keyFileUnusableDuringRun();

    void udpPeerMissing_data();
    void udpPeerMissing();
    void udpHostOfOtherFamily();

    void saveSettingsToDirectory_data();
    void saveSettingsToDirectory();
    void loadSettingsFromDirectory_data();
    void loadSettingsFromDirectory();

private:
    void removeKeyPath();
    QByteArray runOneRound(MainWin &window, PtyPair &pty, int binLength);

    QString startDir;
    QTemporaryDir dataDir;
    QString datPath;
    QString binPath;
    QByteArray datBytes;
    QByteArray binBytes;
    QByteArray keyA;
    QByteArray keyB;
    QByteArray iv;
    std::unique_ptr<PacketDecoder> decoderA;
    std::unique_ptr<PacketDecoder> decoderB;
};

void TestFaults::initTestCase()
{
    // The widget-based dialogs are the ones a test can answer.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    startDir = QDir::currentPath();
    QVERIFY(dataDir.isValid());
    QVERIFY2(CipherKey::defaultFilePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")),
             "the key file must be looked up in the test's own configuration location");

    keyA = randomBytes(CipherKey::keySize);
    keyB = randomBytes(CipherKey::keySize);
    iv = randomBytes(CipherKey::ivSize);
    decoderA = std::make_unique<PacketDecoder>(keyA, iv);
    decoderB = std::make_unique<PacketDecoder>(keyB, iv);

    datBytes = randomBytes(600);
    binBytes = randomBytes(binSize);
    datPath = dataDir.filePath(QStringLiteral("init.dat"));
    binPath = dataDir.filePath(QStringLiteral("firmware.bin"));
    QVERIFY(writeFile(datPath, datBytes));
    QVERIFY(writeFile(binPath, binBytes));
    // Open to all, for the cases that run as an unprivileged user.
    const QFile::Permissions everyoneReads = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(dataDir.path(), everyoneReads));
    for (const QString &path : {datPath, binPath})
        QVERIFY(QFile::setPermissions(path, everyoneReads));
}

void TestFaults::init()
{
    // Every test starts with key A in place, whatever the last one left.
    removeKeyPath();
    QVERIFY(writeKeyFile(keyA.toHex(), iv.toHex()));
}

void TestFaults::cleanup()
{
    // Deferred deletes of released clients and engines happen here, so that
    // nothing of one test reaches into the next.
    QTest::qWait(1);
    QVERIFY(!QApplication::activeModalWidget());
    QDir::setCurrent(startDir);
}

void TestFaults::removeKeyPath()
{
    const QString path = CipherKey::defaultFilePath();
    const QFileInfo info(path);
    if (info.isDir())
        QVERIFY(QDir(path).removeRecursively());
    else if (info.exists() || info.isSymLink())
        QVERIFY(QFile::remove(path));
}

// Starts the prepared engine for its one round and returns what it put on
// the wire: on COM direct the init packet and one data packet per BIN block.
QByteArray TestFaults::runOneRound(MainWin &window, PtyPair &pty, int binLength)
{
    MainWinTestAccess access(window);
    if (!access.updateEngine())
        return QByteArray();
    QSignalSpy finished(access.updateEngine(), SIGNAL(UpdateFinished()));
    click(window, "btnStartStop");
    const int blocks = (binLength + PacketDecoder::blockSize - 1) / PacketDecoder::blockSize;
    const QByteArray received
            = gatherAtLeast(pty, PacketDecoder::initSize + blocks * PacketDecoder::dataSize);
    if (finished.isEmpty())
        finished.wait(10000);
    return finished.isEmpty() ? QByteArray() : received;
}

void TestFaults::serialDeviceVanishesDuringRun_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("firstPacket");
    QTest::addColumn<bool>("closeWindow");
    // What errno holds when the device goes: Qt labels the read that finds
    // it gone by it. The test's own reads of the master leave EAGAIN.
    QTest::addColumn<int>("staleErrno");

    QTest::newRow("COM direct, then disconnect")
            << "rbCOMDirect" << int(DecodedPacket::Init) << false << EAGAIN;
    QTest::newRow("COM broadcast, then disconnect")
            << "rbCOMBroadcast" << int(DecodedPacket::Enter) << false << EAGAIN;
    QTest::newRow("COM direct, then window closed")
            << "rbCOMDirect" << int(DecodedPacket::Init) << true << EAGAIN;
    QTest::newRow("COM direct, errno 0, then disconnect")
            << "rbCOMDirect" << int(DecodedPacket::Init) << false << 0;
    QTest::newRow("COM broadcast, EINTR, then window closed")
            << "rbCOMBroadcast" << int(DecodedPacket::Enter) << true << EINTR;
}

void TestFaults::serialDeviceVanishesDuringRun()
{
    QFETCH(QString, method);
    QFETCH(int, firstPacket);
    QFETCH(bool, closeWindow);
    QFETCH(int, staleErrno);

    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    auto window = std::make_unique<MainWin>();
    MainWinTestAccess access(*window);
    ModalAnswerer answerer;
    setFastTiming(*window);
    child<QSpinBox>(*window, "numRounds")->setValue(0); // without end
    chooseFiles(*window, datPath, binPath);
    connectTo(*window, pty.slavePath());
    QPointer<ComClient> client = access.comClient();
    QVERIFY(client);
    child<QRadioButton>(*window, qPrintable(method))->setChecked(true);
    click(*window, "btnPrepare");
    QPointer<ZavoltUpdate> engine = access.updateEngine();
    QVERIFY(engine);

    ClientSignalLog errors(client);
    int portErrors = 0;
    QSerialPort *port = client->findChild<QSerialPort *>();
    QVERIFY(port);
    connect(port, &QSerialPort::errorOccurred, &errors, [&](QSerialPort::SerialPortError error) {
        if (error != QSerialPort::NoError)
            ++portErrors;
    });
    QSignalSpy ticks(engine.data(), SIGNAL(SetProgress(int)));

    click(*window, "btnStartStop");
    QVERIFY(access.updateRunning());
    const QByteArray beforeLoss = gatherAtLeast(pty, 2000);
    QVERIFY(beforeLoss.size() >= 2000);
    const DecodedPacket first
            = decoderA->decodePacket(PacketDecoder::splitStream(beforeLoss).value(0));
    QCOMPARE(first.type, firstPacket);
    QVERIFY(errors.errorCodes.isEmpty());

    // The device goes away under the open port. The window is not told: the
    // run goes on, the event loop keeps answering and nothing spins.
    const int ticksAtLoss = ticks.count();
    pty.closeMaster();
    errno = staleErrno;
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= ticksAtLoss + 5, 10000);
    QString figures;
    QVERIFY2(idlesFor(200, &figures), qPrintable(figures));

    // The client reports the loss once and refuses every later packet,
    // without retrying anything on its own.
    QCOMPARE(portErrors, 1);
    QVERIFY(!client->isOpen());
    QVERIFY(errors.errorCodes.size() >= 2);
    QCOMPARE(errors.errorCodes.first(), int(ComError::DeviceNotAvailableError));
    const QList<int> refusals = errors.errorCodes.mid(1);
    QCOMPARE(refusals, repeated(int(ComError::OpenFailedError), refusals.size()));
    // At most three sends per tick: a data packet and, on the broadcast
    // method, the enter and init packets after blocks 0 and 8.
    QVERIFY2(refusals.size() <= 3 * (ticks.count() - ticksAtLoss + 1),
             qPrintable(QStringLiteral("%1 refusals in %2 ticks")
                                .arg(refusals.size())
                                .arg(ticks.count() - ticksAtLoss)));
    QVERIFY(access.updateRunning());
    QVERIFY(answerer.boxes().isEmpty());

    if (closeWindow) {
        // Closing the program with the device gone neither hangs nor leaves
        // anything behind.
        window->close();
        window.reset();
        QVERIFY(!client);
        QVERIFY(!engine);
        return;
    }

    // Disconnecting still works and stops the run for good.
    click(*window, "btnConnect");
    QVERIFY(!access.comClient());
    QVERIFY(!engine->client);
    QVERIFY(!access.updateRunning());
    QCOMPARE(access.updateEngine(), engine.data());
    QCOMPARE(button(*window, "btnConnect")->text(), QStringLiteral("connect device"));
    QVERIFY(child<QGroupBox>(*window, "grpConnection")->isEnabled());
    QPushButton *startStop = button(*window, "btnStartStop");
    QCOMPARE(startStop->text(), QStringLiteral("start update process"));
    QVERIFY(!startStop->isEnabled());
    QTRY_VERIFY(!client); // released
    const int ticksAtDisconnect = ticks.count();
    QVERIFY2(idlesFor(100, &figures), qPrintable(figures));
    QCOMPARE(ticks.count(), ticksAtDisconnect);
    QVERIFY(answerer.boxes().isEmpty());

    // A device plugged in again takes the same prepared packets.
    PtyPair replacement;
    QVERIFY2(replacement.isValid(), qPrintable(replacement.errorString()));
    connectTo(*window, replacement.slavePath());
    QVERIFY(access.comClient());
    click(*window, "btnStartStop");
    const QByteArray again = gatherAtLeast(replacement, 2000);
    click(*window, "btnStartStop");
    const DecodedPacket restarted
            = decoderA->decodePacket(PacketDecoder::splitStream(again).value(0));
    QVERIFY2(restarted.isValid(), qPrintable(restarted.errors.join(QLatin1String("; "))));
    QCOMPARE(restarted.type, firstPacket);
    QCOMPARE(restarted.sessionId, first.sessionId);
    QVERIFY(answerer.boxes().isEmpty());
}

void TestFaults::updateFileGoneBeforePrepare_data()
{
    QTest::addColumn<bool>("bin");
    QTest::addColumn<FileFault>("fault");

    QTest::newRow("DAT deleted") << false << FileFault::Deleted;
    QTest::newRow("BIN deleted") << true << FileFault::Deleted;
    QTest::newRow("DAT replaced by a directory") << false << FileFault::Directory;
    QTest::newRow("BIN replaced by a directory") << true << FileFault::Directory;
    QTest::newRow("DAT without read permission") << false << FileFault::NoReadPermission;
    QTest::newRow("BIN without read permission") << true << FileFault::NoReadPermission;
    QTest::newRow("BIN replaced by a named pipe") << true << FileFault::NamedPipe;
    // Larger than one array holds: refused before anything is read.
    QTest::newRow("BIN grown to 3 GiB") << true << FileFault::Huge;
    // Its size says nothing of what it holds: it cannot be read whole.
    QTest::newRow("DAT whose size is not known") << false << FileFault::SizeUnknown;
}

void TestFaults::updateFileGoneBeforePrepare()
{
    QFETCH(bool, bin);
    QFETCH(FileFault, fault);
    UNPRIVILEGED_WHEN_ROOT(fault == FileFault::NoReadPermission);

    QTemporaryDir filesDir;
    QVERIFY(filesDir.isValid());
    const QString dat = filesDir.filePath(QStringLiteral("update.dat"));
    const QString firmware = filesDir.filePath(QStringLiteral("update.bin"));
    QVERIFY(writeFile(dat, datBytes));
    QVERIFY(writeFile(firmware, binBytes));
    const QString faulty = bin ? firmware : dat;

    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    MainWin window;
    MainWinTestAccess access(window);
    connectTo(window, pty.slavePath());
    QVERIFY(access.comClient());

    ModalAnswerer answerer({dat, firmware});
    click(window, "btnSelectDATFile");
    click(window, "btnSelectBINFile");
    QCOMPARE(answerer.fileDialogs().size(), 2);
    QCOMPARE(child<QLineEdit>(window, "edtFile1")->text(), dat);
    QCOMPARE(child<QLineEdit>(window, "edtFile2")->text(), firmware);
    click(window, "btnPrepare");
    QPointer<ZavoltUpdate> earlier = access.updateEngine();
    QVERIFY(earlier);
    QVERIFY(answerer.boxes().isEmpty());

    std::unique_ptr<PermissionsBack> permissionsBack;
    std::unique_ptr<PipeRescuer> pipeRescuer;
    switch (fault) {
    case FileFault::Deleted:
        QVERIFY(QFile::remove(faulty));
        break;
    case FileFault::Directory:
        QVERIFY(QFile::remove(faulty));
        QVERIFY(QDir().mkdir(faulty));
        break;
    case FileFault::NoReadPermission:
        permissionsBack = std::make_unique<PermissionsBack>(faulty);
        QVERIFY(QFile::setPermissions(faulty, QFile::WriteOwner));
        break;
    case FileFault::NamedPipe:
        QVERIFY(QFile::remove(faulty));
        QCOMPARE(::mkfifo(QFile::encodeName(faulty).constData(), 0600), 0);
        pipeRescuer = std::make_unique<PipeRescuer>(faulty);
        break;
    case FileFault::Huge:
        // A hole, so that the file takes no room on disk.
        QVERIFY(QFile::resize(faulty, qint64(3) << 30));
        break;
    case FileFault::SizeUnknown:
        QVERIFY(QFile::remove(faulty));
        QVERIFY(QFile::link(QStringLiteral("/proc/self/status"), faulty));
        break;
    }

    click(window, "btnPrepare");
    if (pipeRescuer)
        QVERIFY2(!pipeRescuer->wasNeeded(), "the preparation waited for a writer of the pipe");
    pipeRescuer.reset();
    QCOMPARE(answerer.boxes().size(), 1);
    verifyErrorBox(answerer.boxes().first(), QStringLiteral("Could not open file %1!").arg(faulty),
                   window);
    QVERIFY(!access.updateEngine());
    QTRY_VERIFY(!earlier);
    QCOMPARE(button(window, "btnPrepare")->text(), QStringLiteral("prepare packets"));
    QProgressBar *bar = child<QProgressBar>(window, "progBar");
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->maximum(), 100);
    QPushButton *startStop = button(window, "btnStartStop");
    QVERIFY(!startStop->isEnabled());

    invokeSlot(window, "on_btnStartStop_clicked");
    QCOMPARE(answerer.boxes().size(), 2);
    verifyErrorBox(answerer.boxes().last(), QStringLiteral("No packets prepared!"), window);
    QVERIFY(!access.updateRunning());
    QCOMPARE(startStop->text(), QStringLiteral("start update process"));
    QCOMPARE(gather(pty, 100), QByteArray());

    // With the file back the same choice prepares again.
    if (fault == FileFault::Directory)
        QVERIFY(QDir().rmdir(faulty));
    else if (fault == FileFault::NamedPipe || fault == FileFault::SizeUnknown)
        QVERIFY(QFile::remove(faulty));
    permissionsBack.reset();
    QVERIFY(writeFile(faulty, bin ? binBytes : datBytes));
    click(window, "btnPrepare");
    QVERIFY(access.updateEngine());
    QVERIFY(startStop->isEnabled());
    QCOMPARE(answerer.boxes().size(), 2);
}

void TestFaults::updateFileReplacedBeforePrepare_data()
{
    QTest::addColumn<bool>("bin");
    QTest::addColumn<QByteArray>("replacement");

    QTest::newRow("BIN replaced by other bytes") << true << randomBytes(binSize);
    QTest::newRow("BIN truncated to one block") << true << binBytes.left(300);
    QTest::newRow("DAT replaced by other bytes") << false << randomBytes(512);
}

// A file is read when the packets are prepared, not when it is chosen: the
// packets carry what stands in the file at that moment.
void TestFaults::updateFileReplacedBeforePrepare()
{
    QFETCH(bool, bin);
    QFETCH(QByteArray, replacement);

    QTemporaryDir filesDir;
    QVERIFY(filesDir.isValid());
    const QString dat = filesDir.filePath(QStringLiteral("update.dat"));
    const QString firmware = filesDir.filePath(QStringLiteral("update.bin"));
    QVERIFY(writeFile(dat, datBytes));
    QVERIFY(writeFile(firmware, binBytes));

    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    MainWin window;
    MainWinTestAccess access(window);
    setFastTiming(window);
    connectTo(window, pty.slavePath());
    ModalAnswerer answerer({dat, firmware});
    click(window, "btnSelectDATFile");
    click(window, "btnSelectBINFile");
    click(window, "btnPrepare");
    QVERIFY(access.updateEngine());

    QVERIFY(writeFile(bin ? firmware : dat, replacement));
    click(window, "btnPrepare");
    QVERIFY(access.updateEngine());
    const QByteArray stream = runOneRound(window, pty, bin ? replacement.size() : binSize);
    QVERIFY(!stream.isEmpty());

    QString error;
    const Reassembly update = PacketDecoder::reassemble(decoderA->decodeStream(stream, &error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(update.isValid(), qPrintable(update.errors.join(QLatin1String("; "))));
    QCOMPARE(update.dat, bin ? datBytes.left(512) : replacement);
    QCOMPARE(update.bin, bin ? replacement : binBytes);
    QVERIFY(answerer.boxes().isEmpty());
}

void TestFaults::keyFileChangedBetweenPrepares_data()
{
    QTest::addColumn<bool>("keepTimeStamp");

    QTest::newRow("rewritten") << false;
    // As a copy that keeps the times does it: the new key file has the size
    // and the time stamp of the old one.
    QTest::newRow("replaced, time stamp kept") << true;
}

// Every preparation reads the key file afresh: after a change the packets
// decrypt under the new key and no longer under the old one.
void TestFaults::keyFileChangedBetweenPrepares()
{
    QFETCH(bool, keepTimeStamp);

    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    MainWin window;
    MainWinTestAccess access(window);
    ModalAnswerer answerer;
    setFastTiming(window);
    chooseFiles(window, datPath, binPath);
    connectTo(window, pty.slavePath());

    const QString keyPath = CipherKey::defaultFilePath();
    const QDateTime keyTime = QFileInfo(keyPath).lastModified();
    struct Round
    {
        const PacketDecoder *right;
        const PacketDecoder *wrong;
    };
    for (const Round &round :
         {Round{decoderA.get(), decoderB.get()}, Round{decoderB.get(), decoderA.get()}}) {
        if (round.right == decoderB.get()) {
            QVERIFY(writeKeyFile(keyB.toHex(), iv.toHex()));
            if (keepTimeStamp) {
                QFile file(keyPath);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(keyTime, QFileDevice::FileModificationTime));
            }
        }
        click(window, "btnPrepare");
        QVERIFY(access.updateEngine());
        const QByteArray stream = runOneRound(window, pty, binSize);
        QVERIFY(!stream.isEmpty());

        QString error;
        const QList<DecodedPacket> packets = round.right->decodeStream(stream, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const Reassembly update = PacketDecoder::reassemble(packets);
        QVERIFY2(update.isValid(), qPrintable(update.errors.join(QLatin1String("; "))));
        QCOMPARE(update.bin, binBytes);

        // Under the other key not one block decrypts to its checksum.
        for (const DecodedPacket &packet : round.wrong->decodeStream(stream, &error))
            QVERIFY(!packet.isValid());
    }
    QVERIFY(answerer.boxes().isEmpty());
}

void TestFaults::keyFileUnusableDuringRun_data()
{
    QTest::addColumn<KeyFault>("fault");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("text");

    // %1: the key file's path, which differs in a run as another user.
    QTest::newRow("removed") << KeyFault::Removed << QByteArray()
                             << QStringLiteral("The cipher key file %1 does not exist.");
    QTest::newRow("replaced by a directory")
            << KeyFault::Directory << QByteArray()
            << QStringLiteral("The cipher key file %1 cannot be read.");
    QTest::newRow("without read permission")
            << KeyFault::NoReadPermission << QByteArray()
            << QStringLiteral("The cipher key file %1 cannot be read.");
    QTest::newRow("readable by others")
            << KeyFault::OpenToOthers << QByteArray()
            << QStringLiteral("The cipher key file %1 can be read or written by other users. "
                              "Make it readable and writable by its owner only (chmod 600).");
    QTest::newRow("cut short") << KeyFault::Contents << "key=" + keyA.toHex().left(40)
                               << QStringLiteral("The \"key\" entry of the cipher key file %1 "
                                                 "must have 64 hexadecimal digits (32 bytes).");
    QByteArray notHex = keyA.toHex();
    notHex[10] = 'g';
    QTest::newRow("not hexadecimal")
            << KeyFault::Contents << "key=" + notHex + "\niv=" + iv.toHex() + "\n"
            << QStringLiteral("The \"key\" entry of the cipher key file %1 is not a hexadecimal "
                              "number.");
}

// The key goes bad while the packets of the earlier preparation are being
// sent: the next preparation fails with the loader's text, and the earlier
// engine is gone instead of sending on.
void TestFaults::keyFileUnusableDuringRun()
{
    QFETCH(KeyFault, fault);
    QFETCH(QByteArray, contents);
    QFETCH(QString, text);
    UNPRIVILEGED_WHEN_ROOT(fault == KeyFault::NoReadPermission);

    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    MainWin window;
    MainWinTestAccess access(window);
    setFastTiming(window);
    child<QSpinBox>(window, "numRounds")->setValue(0);
    chooseFiles(window, datPath, binPath);
    connectTo(window, pty.slavePath());
    click(window, "btnPrepare");
    QPointer<ZavoltUpdate> running = access.updateEngine();
    QVERIFY(running);
    QSignalSpy ticks(running.data(), SIGNAL(SetProgress(int)));
    click(window, "btnStartStop");
    QVERIFY(gatherAtLeast(pty, 2000).size() >= 2000);

    const QString keyPath = CipherKey::defaultFilePath();
    std::unique_ptr<PermissionsBack> permissionsBack;
    switch (fault) {
    case KeyFault::Removed:
        removeKeyPath();
        break;
    case KeyFault::Directory:
        removeKeyPath();
        QVERIFY(QDir().mkdir(keyPath));
        break;
    case KeyFault::NoReadPermission:
        permissionsBack = std::make_unique<PermissionsBack>(keyPath);
        QVERIFY(QFile::setPermissions(keyPath, QFile::WriteOwner));
        break;
    case KeyFault::OpenToOthers:
        QVERIFY(QFile::setPermissions(keyPath,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                              | QFile::ReadOther));
        break;
    case KeyFault::Contents:
        QVERIFY(writeFile(keyPath, contents));
        break;
    }

    // The box runs an event loop of its own while the released engine still
    // exists; nothing of its run may go out meanwhile.
    ModalAnswerer answerer;
    int ticksWhileOpen = -1;
    QByteArray whileOpen;
    answerer.whileBoxOpen = [&] {
        drainUntilQuiet(pty);
        const int ticksAtOpen = ticks.count();
        whileOpen = gather(pty, 100);
        ticksWhileOpen = ticks.count() - ticksAtOpen;
    };
    click(window, "btnPrepare");
    QCOMPARE(answerer.boxes().size(), 1);
    verifyErrorBox(answerer.boxes().first(), text.arg(QDir::toNativeSeparators(keyPath)), window);
    QCOMPARE(ticksWhileOpen, 0);
    QCOMPARE(whileOpen, QByteArray());
    QVERIFY(!access.updateEngine());
    QTRY_VERIFY(!running);
    QCOMPARE(gather(pty, 100), QByteArray());
    QCOMPARE(button(window, "btnPrepare")->text(), QStringLiteral("prepare packets"));
    QVERIFY(!button(window, "btnStartStop")->isEnabled());

    // With a sound key in place again the next preparation succeeds.
    permissionsBack.reset();
    removeKeyPath();
    QVERIFY(writeKeyFile(keyA.toHex(), iv.toHex()));
    click(window, "btnPrepare");
    QVERIFY(access.updateEngine());
    QCOMPARE(answerer.boxes().size(), 1);
}

void TestFaults::udpPeerMissing_data()
{
    QTest::addColumn<bool>("listenerFirst");

    QTest::newRow("nobody listening") << false;
    QTest::newRow("listener leaves during the run") << true;
}

// Datagrams to a loopback port without a socket come back as "port
// unreachable". The client's receive loop takes that refusal when the event
// loop runs first; a write that follows at once (the engine's enter and init
// packets after a block) reports it as refused.
void TestFaults::udpPeerMissing()
{
    QFETCH(bool, listenerFirst);

    QUdpSocket anchor;
    QVERIFY(anchor.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 port = anchor.localPort();
    if (!listenerFirst)
        anchor.close();

    MainWin window;
    MainWinTestAccess access(window);
    ModalAnswerer answerer;
    setFastTiming(window);
    child<QSpinBox>(window, "numRounds")->setValue(0);
    chooseFiles(window, datPath, binPath);
    chooseLoopbackUdp(window, port);
    click(window, "btnConnect");
    QVERIFY(answerer.boxes().isEmpty());
    QPointer<ComClient> client = access.comClient();
    QVERIFY(client);
    // Nothing may leave for any other address: stop before the first send.
    const QUdpSocket *socket = client->findChild<QUdpSocket *>();
    QVERIFY(socket);
    QVERIFY2(socket->peerAddress() == QHostAddress(QHostAddress::LocalHost),
             qPrintable(socket->peerAddress().toString()));
    ClientSignalLog errors(client);

    chooseLoopbackUdp(window, port);
    click(window, "btnPrepare");
    ZavoltUpdate *engine = access.updateEngine();
    QVERIFY(engine);
    QSignalSpy ticks(engine, SIGNAL(SetProgress(int)));
    click(window, "btnStartStop");
    QVERIFY(access.updateRunning());

    if (listenerFirst) {
        QTRY_VERIFY_WITH_TIMEOUT(anchor.hasPendingDatagrams(), 10000);
        const QByteArray frame = anchor.receiveDatagram().data();
        QCOMPARE(frame.size(), PacketDecoder::frameSize);
        const DecodedPacket packet = decoderA->decodeAny(frame);
        QVERIFY2(packet.isValid(), qPrintable(packet.errors.join(QLatin1String("; "))));
        QCOMPARE(packet.type, int(DecodedPacket::Enter));
        anchor.close();
    }

    // The refusal shows as the client's write error; the window shows none
    // and the run goes on.
    QTRY_VERIFY_WITH_TIMEOUT(errors.errorCodes.contains(int(ComError::WriteError)), 10000);
    const int ticksAtRefusal = ticks.count();
    const int errorsAtRefusal = errors.errorCodes.size();
    QString figures;
    QVERIFY2(idlesFor(200, &figures), qPrintable(figures));
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= ticksAtRefusal + 5, 10000);
    QCOMPARE(errors.errorCodes, repeated(int(ComError::WriteError), errors.errorCodes.size()));
    const int newErrors = errors.errorCodes.size() - errorsAtRefusal;
    QVERIFY2(newErrors <= 3 * (ticks.count() - ticksAtRefusal + 1),
             qPrintable(QStringLiteral("%1 write errors in %2 ticks")
                                .arg(newErrors)
                                .arg(ticks.count() - ticksAtRefusal)));
    QVERIFY(client->isOpen());
    QVERIFY(access.updateRunning());
    QVERIFY(answerer.boxes().isEmpty());

    // A listener that comes (back) to the port gets the frames of the same
    // run: the refusals left the socket usable.
    QUdpSocket comeback;
    QVERIFY(comeback.bind(QHostAddress(QHostAddress::LocalHost), port));
    QTRY_VERIFY_WITH_TIMEOUT(comeback.hasPendingDatagrams(), 10000);
    const DecodedPacket packet = decoderA->decodeAny(comeback.receiveDatagram().data());
    QVERIFY2(packet.isValid(), qPrintable(packet.errors.join(QLatin1String("; "))));

    // Stopping and disconnecting still work.
    click(window, "btnStartStop");
    QVERIFY(!access.updateRunning());
    QVERIFY(!engine->client);
    const int ticksAtStop = ticks.count();
    QVERIFY2(idlesFor(100, &figures), qPrintable(figures));
    QCOMPARE(ticks.count(), ticksAtStop);
    click(window, "btnConnect");
    QVERIFY(!access.comClient());
    QCOMPARE(button(window, "btnConnect")->text(), QStringLiteral("connect device"));
    QTRY_VERIFY(!client);
    QVERIFY(answerer.boxes().isEmpty());
}

// An IPv6 address is a host the IPv4 socket cannot reach: connecting fails
// at once with the window's box instead of waiting for the connect timeout.
void TestFaults::udpHostOfOtherFamily()
{
    MainWin window;
    MainWinTestAccess access(window);
    child<QRadioButton>(window, "rbUDPBroadcast")->setChecked(true);
    child<QLineEdit>(window, "edtIP")->setText(QStringLiteral("::1"));
    child<QSpinBox>(window, "numUDPPort")->setValue(5000);

    ModalAnswerer answerer;
    click(window, "btnConnect");
    QCOMPARE(answerer.boxes().size(), 1);
    verifyErrorBox(answerer.boxes().first(),
                   QStringLiteral("Could not initialize UDP Broadcast on port 5000!"), window);
    QVERIFY(!access.comClient());
    QCOMPARE(button(window, "btnConnect")->text(), QStringLiteral("connect device"));
    QVERIFY(child<QGroupBox>(window, "grpConnection")->isEnabled());
}

void TestFaults::saveSettingsToDirectory_data()
{
    QTest::addColumn<QByteArray>("buttonName");
    QTest::addColumn<QString>("directoryName");
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<bool>("failureBox");

    // The window adds the extension, which names the directory.
    QTest::newRow("save to file, name without extension")
            << QByteArray("btnSaveToFile") << "settings.ini" << QStringList{"settings"} << true;
    // The dialog opens a directory instead of returning it; the operator
    // then cancels.
    QTest::newRow("save to file, the directory itself")
            << QByteArray("btnSaveToFile") << "settings.ini" << QStringList{"settings.ini", ""}
            << false;
    QTest::newRow("save defaults")
            << QByteArray("btnSaveDefaults") << "defaults.ini" << QStringList() << true;
}

void TestFaults::saveSettingsToDirectory()
{
    QFETCH(QByteArray, buttonName);
    QFETCH(QString, directoryName);
    QFETCH(QStringList, choices);
    QFETCH(bool, failureBox);

    const DirectoryInPlace place(directoryName);
    QVERIFY(place.isValid());

    MainWin window;
    MainWinTestAccess access(window);
    child<QSpinBox>(window, "numRounds")->setValue(42);
    access.settingsChanged() = false;

    ModalAnswerer answerer(place.answers(choices));
    click(window, buttonName.constData());

    QCOMPARE(answerer.fileDialogs().size(), choices.size());
    if (failureBox) {
        QCOMPARE(answerer.boxes().size(), 1);
        verifyErrorBox(answerer.boxes().first(),
                       QStringLiteral("Could not save settings to %1!")
                               .arg(QDir::toNativeSeparators(place.path())),
                       window);
    } else {
        QVERIFY(answerer.boxes().isEmpty());
    }
    // No half-written file is left next to the directory either.
    QVERIFY2(place.isIntact(), qPrintable(place.contents()));
    QCOMPARE(child<QSpinBox>(window, "numRounds")->value(), 42);
    QVERIFY(!access.settingsChanged());
}

void TestFaults::loadSettingsFromDirectory_data()
{
    QTest::addColumn<QByteArray>("buttonName");
    QTest::addColumn<QString>("directoryName");
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<bool>("loaded");

    // The dialog opens the directory instead of returning it, so nothing is
    // loaded; the operator then cancels.
    QTest::newRow("load from file, the directory itself")
            << QByteArray("btnLoadFromFile") << "settings.ini" << QStringList{"settings.ini", ""}
            << false;
    // A directory yields no key: every setting takes its default.
    QTest::newRow("load defaults")
            << QByteArray("btnLoadDefaults") << "defaults.ini" << QStringList() << true;
}

void TestFaults::loadSettingsFromDirectory()
{
    QFETCH(QByteArray, buttonName);
    QFETCH(QString, directoryName);
    QFETCH(QStringList, choices);
    QFETCH(bool, loaded);

    const DirectoryInPlace place(directoryName);
    QVERIFY(place.isValid());

    MainWin window;
    MainWinTestAccess access(window);
    QSpinBox *rounds = child<QSpinBox>(window, "numRounds");
    QSpinBox *enterTimeout = child<QSpinBox>(window, "numEnterTimeout");
    QSpinBox *udpPort = child<QSpinBox>(window, "numUDPPort");
    QLineEdit *datField = child<QLineEdit>(window, "edtFile1");
    rounds->setValue(42);
    enterTimeout->setValue(1234);
    chooseFiles(window, datPath, binPath);
    click(window, "btnPrepare");
    QVERIFY(access.updateEngine());
    QVERIFY(!access.settingsChanged());

    ModalAnswerer answerer(place.answers(choices));
    click(window, buttonName.constData());

    QCOMPARE(answerer.fileDialogs().size(), choices.size());
    QVERIFY(answerer.boxes().isEmpty());
    if (loaded) {
        QCOMPARE(rounds->value(), 1);
        QCOMPARE(enterTimeout->value(), 2500);
        QCOMPARE(udpPort->value(), 45455);
        QCOMPARE(datField->text(), QString());
        QVERIFY(access.settingsChanged());
        QCOMPARE(button(window, "btnPrepare")->styleSheet(), redStyle);
    } else {
        QCOMPARE(rounds->value(), 42);
        QCOMPARE(enterTimeout->value(), 1234);
        QCOMPARE(udpPort->value(), 0);
        QCOMPARE(datField->text(), datPath);
        QVERIFY(!access.settingsChanged());
        QCOMPARE(button(window, "btnPrepare")->styleSheet(), greenStyle);
    }
    // The prepared engine stays; after a load it may not start until the
    // packets are prepared again.
    QVERIFY(access.updateEngine());
    QVERIFY2(place.isIntact(), qPrintable(place.contents()));
}

QTEST_MAIN(TestFaults)

#include "test_faults.moc"
