// The update actions of the main window, driven through its widgets on the
// offscreen platform. A pseudo-terminal plays the radio module at the far end
// of the serial port, a decoder of the tests' own checks every packet that
// crossed the wire, and the test answers every message box and file dialog.
#include "cipherkey.h"
#include "mainwintesting.h"
#include "packetdecoder.h"
#include "pipefaults.h"
#include "ptypair.h"
#include "recordingclient.h"
#include "udpclient.h"
#include "zavoltupdate.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <functional>
#include <memory>
#include <sys/stat.h>

namespace {

const int datSize = 600; // only the first 512 bytes travel
const int binBlocks = 10; // blocks 0 and 8 get the first-block wait
// Nine full 512-byte blocks and a 100-byte last block: 9 * 512 + 100 = 4708 bytes, so the last
// block is a partial one.
const int binSize = (binBlocks - 1) * 512 + 100;
// Two packets come before the data: packet 0 is the enter packet, 1 the init packet, and 2 to 11
// carry blocks 0 to 9, as the index and progress checks below show.
const int packetCount = 2 + binBlocks;
// What one COM direct round puts on the wire: the init packet and every data
// packet, never the enter packet.
const int roundBytes = PacketDecoder::initSize + binBlocks * PacketDecoder::dataSize;

} // namespace

// Drives MainWin through its widgets and slots; the fields hold the files, key material and
// decoder that initTestCase makes once for every test in the class.
class TestUpdateActions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void serialLabels_data();
    void serialLabels();

    void wholeRoadOnComDirect();
    void serialClientFeedsDeveloperOutput();
    void udpRoadToLoopback();
    void udpClientEndpoint_data();
    void udpClientEndpoint();
    void stopMidway();
    void disconnectDuringRun();
    void prepareDuringRunEndsIt();
    void prepareDuringRunSendsNothingWhileItsBoxIsOpen();

    void engineInputs_data();
    void engineInputs();
    void timingRoundsAndSkipList();

    void connectFailures_data();
    void connectFailures();
    void prepareFailures_data();
    void prepareFailures();
    void prepareWithoutUsableKeyFile_data();
    void prepareWithoutUsableKeyFile();
    void noMethodSelected();
    void startFailures_data();
    void startFailures();

    void fileChoice_data();
    void fileChoice();
    void packageCommand_data();
    void packageCommand();
    void packageCommandCancelledOrWithoutEngine();

    void prepareWithBinSwappedForPipe();

private:
    QList<DecodedPacket> decodeTransmissions(const RecordingClient &client, QString *error) const;
    void prepareConnected(MainWin &window, PtyPair &pty, int rounds);

    // Holds the DAT and BIN files for all tests and is removed with the test object.
    QTemporaryDir dataDir;
    QString datPath;
    QString binPath;
    QByteArray datBytes;
    QByteArray binBytes;
    // Random on each run and written to the key file, so the packets the window builds and the
    // decoder use the same key and iv.
    QByteArray key;
    QByteArray iv;
    // Built from the same key and iv as the key file, so each test can read back what the window
    // encrypted and put on the wire.
    std::unique_ptr<PacketDecoder> decoder;
};

void TestUpdateActions::initTestCase()
{
    QVERIFY(dataDir.isValid());
    // Stops the test case unless the key file path lies under XDG_CONFIG_HOME, so the key files
    // written and removed below never touch any other configuration.
    QVERIFY2(CipherKey::defaultFilePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")),
             "the key file must be looked up in the test's own configuration location");

    // Fresh random key material per run means no result depends on fixed bytes.
    key = randomBytes(CipherKey::keySize);
    iv = randomBytes(CipherKey::ivSize);
    QVERIFY(writeKeyFile(key.toHex(), iv.toHex()));
    decoder = std::make_unique<PacketDecoder>(key, iv);

    datBytes = randomBytes(datSize);
    binBytes = randomBytes(binSize);
    datPath = dataDir.filePath(QStringLiteral("init.dat"));
    binPath = dataDir.filePath(QStringLiteral("firmware.bin"));
    QVERIFY(writeFile(datPath, datBytes));
    QVERIFY(writeFile(binPath, binBytes));
}

void TestUpdateActions::cleanup()
{
    // Deferred deletes of released clients and engines happen here, so that
    // nothing of one test reaches into the next.
    QTest::qWait(1);
    // A modal dialog left open would block the clicks of the next test, and no ModalAnswerer is
    // active here to close it.
    QVERIFY(!QApplication::activeModalWidget());
}

// Decodes each recorded transmission on its own, keeps invalid packets in the list and keeps only
// the first error text, so the caller reports the earliest failure while still seeing every
// packet.
QList<DecodedPacket> TestUpdateActions::decodeTransmissions(const RecordingClient &client,
                                                            QString *error) const
{
    QList<DecodedPacket> packets;
    for (const RecordingClient::Transmission &sent : client.transmissions()) {
        const DecodedPacket packet = decoder->decodeAny(sent.data);
        if (!packet.isValid() && error->isEmpty())
            *error = packet.errors.join(QLatin1String("; "));
        packets << packet;
    }
    return packets;
}

// Connected to the pseudo-terminal, files chosen, fast waits, packets prepared.
void TestUpdateActions::prepareConnected(MainWin &window, PtyPair &pty, int rounds)
{
    // A QVERIFY failing in this helper returns from the helper only; the caller carries on with
    // the test already marked failed. rounds reaches the engine's transferRounds when btnPrepare
    // builds it, so it is set before preparing, and 0 means a run without end.
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    MainWinTestAccess access(window);
    setFastTiming(window);
    child<QSpinBox>(window, "numRounds")->setValue(rounds);
    chooseFiles(window, datPath, binPath);
    connectTo(window, pty.slavePath());
    QVERIFY(access.comClient());
    // Preparing after connecting leaves both a client and an engine in the window, the state the
    // run tests start from.
    click(window, "btnPrepare");
    QVERIFY(access.updateEngine());
}

void TestUpdateActions::serialLabels_data()
{
    QTest::addColumn<int>("serial");
    QTest::addColumn<int>("encoded");
    QTest::addColumn<QString>("label");

    // The encoded value is the serial with one more hex digit appended, and the label is S
    // followed by that value in lower-case hex, seven digits wide: 0x000001 gives 0x11 and
    // S0000011.
    QTest::newRow("0x123456") << 0x123456 << 0x1234565 << "S1234565";
    QTest::newRow("0xABCDEF") << 0xABCDEF << 0xABCDEFB << "Sabcdefb";
    QTest::newRow("0xFFFFFF") << 0xFFFFFF << 0xFFFFFFA << "Sffffffa";
    QTest::newRow("0x000001") << 0x000001 << 0x11 << "S0000011";
    QTest::newRow("0") << 0 << 0 << "S0000000";
}

void TestUpdateActions::serialLabels()
{
    QFETCH(int, serial);
    QFETCH(int, encoded);
    QFETCH(QString, label);

    // serialWithCheck is reached statically; the loop below checks the same encoding through both
    // labels.
    QCOMPARE(MainWinTestAccess::serialWithCheck(serial), encoded);

    for (const auto &[spinName, labelName] : {std::pair("numRecSerial", "labRecSerial"),
                                              std::pair("numTargetSerial", "labTargetSerial")}) {
        // A fresh window for each spin box, so the label text and the settingsChanged flag come
        // from that box alone.
        MainWin window;
        MainWinTestAccess access(window);
        QSpinBox *spin = child<QSpinBox>(window, spinName);
        QCOMPARE(child<QLabel>(window, labelName)->text(), QString());
        // The label follows value changes only, so move away first for 0.
        spin->setValue(serial == 0 ? 1 : 0);
        spin->setValue(serial);
        QCOMPARE(child<QLabel>(window, labelName)->text(), label);
        QVERIFY(access.settingsChanged());
        // Any settings change shows the prepare button in redStyle until the packets are prepared
        // again.
        QCOMPARE(button(window, "btnPrepare")->styleSheet(), redStyle);
    }
}

void TestUpdateActions::wholeRoadOnComDirect()
{
    PtyPair pty;
    MainWin window;
    MainWinTestAccess access(window);
    // One round, so the run ends by itself and UpdateFinished fires once.
    prepareConnected(window, pty, 1);
    QCOMPARE(button(window, "btnConnect")->text(), QStringLiteral("disconnect device"));
    QCOMPARE(button(window, "btnPrepare")->text(), QStringLiteral("packets prepared"));
    QVERIFY(!access.settingsChanged());

    // Building moves the bar to the packet count.
    QProgressBar *bar = child<QProgressBar>(window, "progBar");
    // Building alone fills the bar: 12 of 12 before any run.
    QCOMPARE(bar->maximum(), packetCount);
    QCOMPARE(bar->value(), packetCount);

    ZavoltUpdate *engine = access.updateEngine();
    // The SIGNAL macro names UpdateFinished by its signature string, so the spy finds it without a
    // member pointer.
    QSignalSpy finished(engine, SIGNAL(UpdateFinished()));
    QSignalSpy progress(bar, &QProgressBar::valueChanged);
    QPushButton *startStop = button(window, "btnStartStop");
    QVERIFY(startStop->isEnabled());

    click(window, "btnStartStop");
    QVERIFY(access.updateRunning());
    QCOMPARE(startStop->text(), QStringLiteral("stop update process"));
    // Starting hands the window's client to the engine; the end of the run cuts that link again.
    QCOMPARE(engine->client, access.comClient());

    // Reads the pseudo-terminal until the engine reports the end, then 50 ms more for bytes still
    // on their way.
    QByteArray firstRun = gatherUntil(
            pty, [&](const QByteArray &) { return finished.count() > 0; }, 10000);
    firstRun += gather(pty, 50);
    QCOMPARE(finished.count(), 1);
    // COM direct puts one init packet and ten data packets on the wire, so the byte count equals
    // roundBytes exactly.
    QCOMPARE(firstRun.size(), roundBytes);

    QString error;
    const QList<DecodedPacket> packets = decoder->decodeStream(firstRun, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QList<int> indices;
    for (const DecodedPacket &packet : packets)
        indices << packet.packetIndex();
    QList<int> expectedIndices;
    // Indices 1 to 11: COM direct never sends packet 0, the enter packet.
    for (int index = 1; index < packetCount; ++index)
        expectedIndices << index;
    QCOMPARE(indices, expectedIndices);

    const Reassembly update = PacketDecoder::reassemble(packets);
    QVERIFY2(update.isValid(), qPrintable(update.errors.join(QLatin1String("; "))));
    // Only the first 512 of the 600 DAT bytes travel; the BIN arrives whole.
    QCOMPARE(update.dat, datBytes.left(512));
    QCOMPARE(update.bin, binBytes);

    // The bar starts again at 0 of the packet count and runs up to it; the
    // init packet is the second of the update, so its progress is 2.
    QList<int> values;
    for (const QList<QVariant> &signal : qAsConst(progress))
        values << signal.at(0).toInt();
    // The bar first drops to 0 when the run starts, then takes 2 for the init packet and 3 to 12,
    // one step per data packet; the value 1 never appears.
    QList<int> expectedValues{0};
    for (int value = 2; value <= packetCount; ++value)
        expectedValues << value;
    QCOMPARE(values, expectedValues);
    QCOMPARE(bar->maximum(), packetCount);

    // The end of the run keeps client and engine, so the same packets can go
    // out again.
    QVERIFY(!access.updateRunning());
    QCOMPARE(startStop->text(), QStringLiteral("start update process"));
    QVERIFY(startStop->isEnabled());
    // engine->client is cleared at the end while the window keeps its own client and its engine,
    // so the start button stays usable.
    QVERIFY(!engine->client);
    QVERIFY(access.comClient());
    QCOMPARE(access.updateEngine(), engine);

    click(window, "btnStartStop");
    QByteArray secondRun = gatherUntil(
            pty, [&](const QByteArray &) { return finished.count() > 1; }, 10000);
    secondRun += gather(pty, 50);
    QCOMPARE(finished.count(), 2);
    const QList<DecodedPacket> again = decoder->decodeStream(secondRun, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!again.isEmpty());
    // The same prepared packets go out a second time: the same session id and the same stream,
    // byte for byte.
    QCOMPARE(again.first().sessionId, update.sessionId);
    QCOMPARE(secondRun, firstRun);
}

void TestUpdateActions::serialClientFeedsDeveloperOutput()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    MainWin window;
    MainWinTestAccess access(window);
    // Connected without preparing: the developer output reads straight from the serial client.
    connectTo(window, pty.slavePath());
    QVERIFY(access.comClient());

    // The dialog's button is hidden in this build; its slot still opens it.
    invokeSlot(window, "on_btnDev_clicked");
    QPlainTextEdit *output = nullptr;
    // The dialog is found by class name among the visible top-level widgets, and its output field
    // by object name.
    for (QWidget *topLevel : QApplication::topLevelWidgets()) {
        if (topLevel->inherits("DevWin") && topLevel->isVisible())
            output = topLevel->findChild<QPlainTextEdit *>(QStringLiteral("edtOutput"));
    }
    QVERIFY(output);

    // The 0x01 byte is expected to show as a blank in the output text.
    QVERIFY(pty.write("ping\x01\n"));
    QTRY_COMPARE(output->toPlainText(), QStringLiteral("ping \n"));
    // Invokes the same slot a second time before the window is destroyed.
    invokeSlot(window, "on_btnDev_clicked");
}

void TestUpdateActions::udpRoadToLoopback()
{
    // Receives what the window sends: bound on loopback, with its port entered in the window
    // below.
    QUdpSocket anchor;
    QVERIFY(anchor.bind(QHostAddress(QHostAddress::LocalHost), 0));

    MainWin window;

    MainWinTestAccess access(window);
    setFastTiming(window);
    chooseFiles(window, datPath, binPath);
    child<QRadioButton>(window, "rbUDPBroadcast")->setChecked(true);
    // Blanks around the address are allowed; udpClientEndpoint shows they are trimmed.
    child<QLineEdit>(window, "edtIP")->setText(QStringLiteral("  127.0.0.1 "));
    child<QSpinBox>(window, "numUDPPort")->setValue(anchor.localPort());
    // Any box opened during connect would be answered and recorded; none may appear.
    ModalAnswerer answerer;
    click(window, "btnConnect");
    QVERIFY(answerer.boxes().isEmpty());
    QVERIFY(access.comClient());

    // The refresh after connecting checks COM direct again; the method only
    // counts at the moment of the action.
    child<QRadioButton>(window, "rbRecDedicated")->setChecked(true);
    child<QSpinBox>(window, "numRecSerial")->setValue(0xABCDEF);
    // The UDP method is checked again last, so it is the one selected when btnPrepare reads the
    // method.
    child<QRadioButton>(window, "rbUDPBroadcast")->setChecked(true);
    click(window, "btnPrepare");
    QVERIFY(access.updateEngine());
    QSignalSpy finished(access.updateEngine(), SIGNAL(UpdateFinished()));
    click(window, "btnStartStop");
    QVERIFY(finished.wait(10000));

    QList<DecodedPacket> packets;
    // All datagrams of the run are read without waiting once UpdateFinished has arrived; each must
    // be one whole frame.
    while (anchor.hasPendingDatagrams()) {
        const QByteArray datagram = anchor.receiveDatagram().data();
        QCOMPARE(datagram.size(), PacketDecoder::frameSize);
        const DecodedPacket packet = decoder->decodeAny(datagram);
        QVERIFY2(packet.isValid(), qPrintable(packet.errors.join(QLatin1String("; "))));
        // The dedicated sender 0xABCDEF is sent in its encoded form, 0xABCDEFB.
        QCOMPARE(packet.senderSerial, 0xABCDEFB);
        packets << packet;
    }
    QVERIFY(!packets.isEmpty());
    // Unlike COM direct, the UDP road starts with the enter packet.
    QCOMPARE(packets.first().type, int(DecodedPacket::Enter));
    const Reassembly update = PacketDecoder::reassemble(packets);
    QVERIFY2(update.isValid(), qPrintable(update.errors.join(QLatin1String("; "))));
    QCOMPARE(update.bin, binBytes);
}

namespace {

// Whether a socket can be connected to the broadcast address here at all:
// that needs a route to it. Connecting a UDP socket sends nothing.
bool broadcastRouted()
{
    QUdpSocket probe;
    probe.connectToHost(QHostAddress(QHostAddress::Broadcast), 5000, QIODevice::WriteOnly);
    const bool connected = probe.waitForConnected(1000);
    probe.abort();
    return connected;
}

} // namespace

void TestUpdateActions::udpClientEndpoint_data()
{
    QTest::addColumn<QString>("ipText");
    QTest::addColumn<QString>("peer");

    QTest::newRow("address with blanks around") << "  127.0.0.1 "
                                                << "127.0.0.1";
    QTest::newRow("blanks only") << "   "
                                 << "255.255.255.255";
    QTest::newRow("empty") << ""
                           << "255.255.255.255";
}

void TestUpdateActions::udpClientEndpoint()
{
    QFETCH(QString, ipText);
    QFETCH(QString, peer);
    // The broadcast rows need a route to the broadcast address, because the window's client
    // connects its socket to it; without one those rows are skipped.
    if (QHostAddress(peer) == QHostAddress(QHostAddress::Broadcast) && !broadcastRouted())
        QSKIP("this machine has no route to the broadcast address");

    MainWin window;
    MainWinTestAccess access(window);
    // Without an engine nothing can go out through the client: its socket is
    // only connected, looked at and closed.
    QVERIFY(!access.updateEngine());
    child<QRadioButton>(window, "rbUDPBroadcast")->setChecked(true);
    child<QLineEdit>(window, "edtIP")->setText(ipText);
    child<QSpinBox>(window, "numUDPPort")->setValue(5001);
    ModalAnswerer answerer;
    click(window, "btnConnect");
    QVERIFY(answerer.boxes().isEmpty());

    // openMode 1 is the write-only mode: the socket below is writable and not readable.
    auto *client = qobject_cast<VXQtLibCore::ASyncUDPClient *>(access.comClient());
    QVERIFY(client);
    QCOMPARE(client->openMode, 1);
    auto *socket = client->findChild<QUdpSocket *>();
    QVERIFY(socket);
    QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    // An empty or blank IP text falls back to the broadcast address, 255.255.255.255.
    QCOMPARE(socket->peerAddress(), QHostAddress(peer));
    QCOMPARE(socket->peerPort(), quint16(5001));
    QVERIFY(socket->isWritable());
    QVERIFY(!socket->isReadable());

    // A second press disconnects and drops the client.
    click(window, "btnConnect");
    QVERIFY(!access.comClient());
}

void TestUpdateActions::stopMidway()
{
    PtyPair pty;
    MainWin window;
    MainWinTestAccess access(window);
    prepareConnected(window, pty, 0); // without end
    ZavoltUpdate *engine = access.updateEngine();

    click(window, "btnStartStop");
    // Well into the second round.
    QByteArray received = gatherUntil(
            pty, [](const QByteArray &bytes) { return bytes.size() >= roundBytes + 2000; }, 10000);
    // roundBytes + 2000 bytes means the first round is complete and the second well under way.
    QVERIFY(received.size() >= roundBytes + 2000);

    click(window, "btnStartStop");
    QVERIFY(!access.updateRunning());
    QVERIFY(!engine->client);
    QPushButton *startStop = button(window, "btnStartStop");
    QCOMPARE(startStop->text(), QStringLiteral("start update process"));
    QVERIFY(startStop->isEnabled());
    // Kept to show that no progress follows the stop.
    const int progressAtStop = child<QProgressBar>(window, "progBar")->value();

    // What the port still held when the run stopped arrives; then nothing.
    received += gather(pty, 100);
    // After the leftovers, 300 ms of silence show the engine sent nothing more.
    QCOMPARE(gather(pty, 300), QByteArray());
    QCOMPARE(child<QProgressBar>(window, "progBar")->value(), progressAtStop);
    QString error;
    // The bytes that arrived, up to the stop, decode with no error reported.
    decoder->decodeStream(received, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // Starting again begins the prepared stream from its first packet.
    click(window, "btnStartStop");
    // Reads exactly one init packet's worth; the next click stops the run, and the 100 ms gather
    // drains whatever followed.
    const QByteArray restart = pty.readUntil(PacketDecoder::initSize, 5000);
    click(window, "btnStartStop");
    gather(pty, 100);
    QCOMPARE(restart.size(), PacketDecoder::initSize);
    // A COM direct run begins with the init packet, so a restart goes back to the start of the
    // prepared stream.
    QCOMPARE(decoder->decodePacket(restart).type, int(DecodedPacket::Init));
}

void TestUpdateActions::disconnectDuringRun()
{
    PtyPair pty;
    MainWin window;
    MainWinTestAccess access(window);
    prepareConnected(window, pty, 0);
    ZavoltUpdate *engine = access.updateEngine();
    // A QPointer, so the test can see the client deleted once disconnecting releases it.
    QPointer<ComClient> client = access.comClient();

    click(window, "btnStartStop");
    QVERIFY(gatherUntil(
                    pty, [](const QByteArray &bytes) { return bytes.size() >= 3000; }, 10000)
                    .size()
            >= 3000);

    // btnConnect while connected disconnects, even in the middle of a run, and ends the run with
    // it.
    click(window, "btnConnect");
    QVERIFY(!access.comClient());
    QVERIFY(!engine->client);
    QVERIFY(!access.updateRunning());
    QCOMPARE(access.updateEngine(), engine);
    QPushButton *startStop = button(window, "btnStartStop");
    QCOMPARE(startStop->text(), QStringLiteral("start update process"));
    // Start stays disabled without a connection, though the engine and its packets remain.
    QVERIFY(!startStop->isEnabled());
    QCOMPARE(button(window, "btnConnect")->text(), QStringLiteral("connect device"));

    gather(pty, 100);
    QVERIFY(!client); // released
    QCOMPARE(gather(pty, 300), QByteArray());
}

void TestUpdateActions::prepareDuringRunEndsIt()
{
    PtyPair pty;
    MainWin window;
    MainWinTestAccess access(window);
    prepareConnected(window, pty, 0);
    // A QPointer, since the old engine is deleted after a new preparation replaces it.
    QPointer<ZavoltUpdate> oldEngine = access.updateEngine();

    click(window, "btnStartStop");
    const QByteArray oldRun = gatherUntil(
            pty, [](const QByteArray &bytes) { return bytes.size() >= 2000; }, 10000);
    QVERIFY(oldRun.size() >= 2000);

    // Preparing in the middle of a run builds a new engine and releases the old one, whose run
    // must stop with it.
    click(window, "btnPrepare");
    ZavoltUpdate *newEngine = access.updateEngine();
    QVERIFY(newEngine);
    QVERIFY(newEngine != oldEngine);
    gather(pty, 100);
    QVERIFY(!oldEngine);
    // Once the old engine is gone, nothing more reaches the pseudo-terminal.
    QCOMPARE(gather(pty, 300), QByteArray());

    // The flag outlives the engine: one press only clears it.
    QVERIFY(access.updateRunning());
    QPushButton *startStop = button(window, "btnStartStop");
    QCOMPARE(startStop->text(), QStringLiteral("stop update process"));
    click(window, "btnStartStop");
    QVERIFY(!access.updateRunning());
    QCOMPARE(startStop->text(), QStringLiteral("start update process"));
    QCOMPARE(gather(pty, 100), QByteArray());

    // The next press runs the new engine, with a session of its own.
    click(window, "btnStartStop");
    const QByteArray newRun = pty.readUntil(PacketDecoder::initSize, 5000);
    click(window, "btnStartStop");
    gather(pty, 100);
    QCOMPARE(newRun.size(), PacketDecoder::initSize);
    // The session ids differ, so these bytes come from the new engine and not from what was left
    // of the old one.
    QVERIFY(decoder->decodePacket(newRun).sessionId
            != decoder->decodePacket(oldRun.left(PacketDecoder::initSize)).sessionId);
}

void TestUpdateActions::prepareDuringRunSendsNothingWhileItsBoxIsOpen()
{
    PtyPair pty;
    MainWin window;
    MainWinTestAccess access(window);
    prepareConnected(window, pty, 0);
    click(window, "btnStartStop");
    QVERIFY(gatherUntil(
                    pty, [](const QByteArray &bytes) { return bytes.size() >= 2000; }, 10000)
                    .size()
            >= 2000);

    // The box runs an event loop of its own while the released engine still
    // exists; its run must be over all the same.
    ModalAnswerer answerer;
    QByteArray whileOpen;
    // Runs while the error box is open: 50 ms drains bytes already on their way, then 300 ms must
    // stay silent.
    answerer.whileBoxOpen = [&] {
        gather(pty, 50);
        whileOpen = gather(pty, 300);
    };
    // A DAT that does not exist makes this preparation fail with a box after the running engine
    // has been released.
    child<QLineEdit>(window, "edtFile1")->setText(dataDir.filePath(QStringLiteral("gone.dat")));
    click(window, "btnPrepare");
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(whileOpen, QByteArray());
    QVERIFY(!access.updateEngine());
    QCOMPARE(gather(pty, 200), QByteArray());
}

void TestUpdateActions::engineInputs_data()
{
    // The first eleven columns are widget inputs; the last five are the fields every decoded
    // packet must carry, with -1 for a serial that is not sent and hardware and software fields 12
    // and 16 bytes wide.
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("targetDedicated");
    QTest::addColumn<int>("targetValue");
    QTest::addColumn<bool>("senderDedicated");
    QTest::addColumn<int>("senderValue");
    QTest::addColumn<bool>("freshHardware");
    QTest::addColumn<QString>("hardwareText");
    QTest::addColumn<bool>("freshSoftware");
    QTest::addColumn<bool>("anySoftware");
    QTest::addColumn<QString>("softwareFromText");
    QTest::addColumn<QString>("softwareToText");
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("sender");
    QTest::addColumn<QByteArray>("hardware");
    QTest::addColumn<QByteArray>("softwareFrom");
    QTest::addColumn<QByteArray>("softwareTo");

    const QByteArray hw = padded("HW-1", 12);
    const QByteArray from = padded("1.2.*", 16);
    const QByteArray to = padded("2.0", 16);
    // Fresh hardware and fresh software expect fields of 0xFF bytes; any software expects sixteen
    // '*' characters.
    const QByteArray ff12(12, '\xFF');
    const QByteArray ff16(16, '\xFF');
    const QByteArray stars(16, '*');

    QTest::newRow("all devices whatever the serial")
            << "rbCOMDirect" << false << 0x123456 << false << 0 << false << "HW-1" << false << false
            << "1.2.*"
            << "2.0" << -1 << -1 << hw << from << to;
    QTest::newRow("dedicated target") << "rbCOMDirect" << true << 0x123456 << false << 0 << false
                                      << "HW-1" << false << false << "1.2.*"
                                      << "2.0" << 0x1234565 << -1 << hw << from << to;
    // COM broadcast sends the dedicated target, encoded, but no sender serial even though a
    // dedicated one is set.
    QTest::newRow("serial method ignores the dedicated sender")
            << "rbCOMBroadcast" << true << 0xABCDEF << true << 0x123456 << false << "HW-1" << false
            << false << "1.2.*"
            << "2.0" << 0xABCDEFB << -1 << hw << from << to;
    // In both UDP rows the target is sent to all; a dedicated sender arrives encoded, 0xABCDEF as
    // 0xABCDEFB, and a sender for all gives -1.
    QTest::newRow("UDP with a dedicated sender")
            << "rbUDPBroadcast" << false << 0 << true << 0xABCDEF << false << "HW-1" << false
            << false << "1.2.*"
            << "2.0" << -1 << 0xABCDEFB << hw << from << to;
    QTest::newRow("UDP to all anchors") << "rbUDPBroadcast" << false << 0 << false << 0xABCDEF
                                        << false << "HW-1" << false << false << "1.2.*"
                                        << "2.0" << -1 << -1 << hw << from << to;
    QTest::newRow("fresh hardware over text") << "rbCOMDirect" << false << 0 << false << 0 << true
                                              << "HW-1" << false << false << "1.2.*"
                                              << "2.0" << -1 << -1 << ff12 << from << to;
    // An empty hardware text gives a field of twelve zero bytes.
    QTest::newRow("empty hardware")
            << "rbCOMDirect" << false << 0 << false << 0 << false << "" << false << false << "1.2.*"
            << "2.0" << -1 << -1 << QByteArray(12, '\0') << from << to;
    // With both software boxes checked, fresh wins: the from field is all 0xFF while the to field
    // keeps its text.
    QTest::newRow("fresh software over any") << "rbCOMDirect" << false << 0 << false << 0 << false
                                             << "HW-1" << true << true << "1.2.*"
                                             << "2.0" << -1 << -1 << hw << ff16 << to;
    // Any software alone replaces the from text with stars.
    QTest::newRow("any software over text") << "rbCOMDirect" << false << 0 << false << 0 << false
                                            << "HW-1" << false << true << "1.2.*"
                                            << "2.0" << -1 << -1 << hw << stars << to;
    QTest::newRow("empty texts") << "rbCOMDirect" << false << 0 << false << 0 << false << ""
                                 << false << false << ""
                                 << "" << -1 << -1 << QByteArray(12, '\0') << QByteArray(16, '\0')
                                 << QByteArray(16, '\0');
    // Blanks are kept as typed in every text field; nothing is trimmed.
    QTest::newRow("texts untrimmed") << "rbCOMDirect" << false << 0 << false << 0 << false << " HW "
                                     << false << false << " 1.0 "
                                     << " 2.0 " << -1 << -1 << padded(" HW ", 12)
                                     << padded(" 1.0 ", 16) << padded(" 2.0 ", 16);
    // Texts are stored as Latin-1: the umlaut letters become the single bytes 0xE4 and 0xFC.
    QTest::newRow("texts as Latin-1")
            << "rbCOMDirect" << false << 0 << false << 0 << false << QString::fromUtf8("Gerät")
            << false << false << QString::fromUtf8("ü1") << "2" << -1 << -1
            << padded("Ger\xE4t", 12)
            << padded("\xFC"
                      "1",
                      16)
            << padded("2", 16);
}

void TestUpdateActions::engineInputs()
{
    QFETCH(QString, method);
    QFETCH(bool, targetDedicated);
    QFETCH(int, targetValue);
    QFETCH(bool, senderDedicated);
    QFETCH(int, senderValue);
    QFETCH(bool, freshHardware);
    QFETCH(QString, hardwareText);
    QFETCH(bool, freshSoftware);
    QFETCH(bool, anySoftware);
    QFETCH(QString, softwareFromText);
    QFETCH(QString, softwareToText);
    QFETCH(int, target);
    QFETCH(int, sender);
    QFETCH(QByteArray, hardware);
    QFETCH(QByteArray, softwareFrom);
    QFETCH(QByteArray, softwareTo);

    MainWin window;

    MainWinTestAccess access(window);
    setFastTiming(window);
    chooseFiles(window, datPath, binPath);
    // The window owns its client and releases it with itself.
    auto *recorder = new RecordingClient;
    // The recording client replaces a real connection, so no port is needed and each transmission
    // is kept with its data and time.
    access.comClient() = recorder;

    child<QSpinBox>(window, "numTargetSerial")->setValue(targetValue);
    child<QRadioButton>(window, targetDedicated ? "rbTargetDedicated" : "rbTargetAll")
            ->setChecked(true);
    child<QSpinBox>(window, "numRecSerial")->setValue(senderValue);
    child<QRadioButton>(window, senderDedicated ? "rbRecDedicated" : "rbRecAll")->setChecked(true);
    child<QLineEdit>(window, "edtHardware")->setText(hardwareText);
    child<QLineEdit>(window, "edtSoftwareFrom")->setText(softwareFromText);
    child<QLineEdit>(window, "edtSoftwareTo")->setText(softwareToText);
    // A list whose box is unchecked skips nothing: every block must arrive.
    child<QLineEdit>(window, "edtDoNotSendPacket")->setText(QStringLiteral("3"));
    {
        // The window keeps the two software boxes exclusive; both checked
        // shows which one wins.
        QCheckBox *fresh = child<QCheckBox>(window, "rbFreshSoftware");
        QCheckBox *any = child<QCheckBox>(window, "rbAnySoftware");
        // The blockers keep the window's slots from unchecking one box when the other is set, so
        // both can be checked at once.
        const QSignalBlocker blockFresh(fresh);
        const QSignalBlocker blockAny(any);
        fresh->setChecked(freshSoftware);
        any->setChecked(anySoftware);
    }
    child<QCheckBox>(window, "chkFreshHardware")->setChecked(freshHardware);
    // Every refresh checks COM direct again, so choose the method last.
    child<QRadioButton>(window, qPrintable(method))->setChecked(true);

    click(window, "btnPrepare");
    QVERIFY(access.updateEngine());
    QSignalSpy finished(access.updateEngine(), SIGNAL(UpdateFinished()));
    click(window, "btnStartStop");
    QVERIFY(finished.wait(10000));

    QString error;
    const QList<DecodedPacket> packets = decodeTransmissions(*recorder, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    int withTargetFields = 0;
    for (const DecodedPacket &packet : packets) {
        // Every packet, data packets included, carries the same target and sender; only enter and
        // init packets carry the hardware and software fields.
        QCOMPARE(packet.targetSerial, target);
        QCOMPARE(packet.senderSerial, sender);
        if (packet.type == DecodedPacket::Enter || packet.type == DecodedPacket::Init) {
            QCOMPARE(packet.hardware, hardware);
            QCOMPARE(packet.softwareFrom, softwareFrom);
            QCOMPARE(packet.softwareTo, softwareTo);
            ++withTargetFields;
        }
    }
    // Makes sure at least one packet had the field checks, so a run without enter or init packets
    // cannot pass unnoticed.
    QVERIFY(withTargetFields > 0);
    const Reassembly update = PacketDecoder::reassemble(packets);
    QVERIFY2(update.isValid(), qPrintable(update.errors.join(QLatin1String("; "))));
    QCOMPARE(update.dat, datBytes.left(512));
    // Reassembling the whole BIN shows that the skip list, with its box unchecked, dropped
    // nothing.
    QCOMPARE(update.bin, binBytes);
}

void TestUpdateActions::timingRoundsAndSkipList()
{
    MainWin window;
    MainWinTestAccess access(window);
    setFastTiming(window);
    chooseFiles(window, datPath, binPath);
    auto *recorder = new RecordingClient;
    access.comClient() = recorder;
    // Each spin box its own value, so that each engine member shows where
    // it came from. COM direct never sends the enter packet or repeats.
    child<QSpinBox>(window, "numRounds")->setValue(2);
    child<QSpinBox>(window, "numEnterTimeout")->setValue(31);
    child<QSpinBox>(window, "numInitTimeout")->setValue(12);
    child<QSpinBox>(window, "numPacket0Timeout")->setValue(150);
    child<QSpinBox>(window, "numPacketTimeout")->setValue(11);
    child<QSpinBox>(window, "numPacketRepeatCount")->setValue(4);
    child<QSpinBox>(window, "numPacketRepeatTimeout")->setValue(23);
    // The list holds 3 and an entry that is not a number; only packet 3 goes missing, as the
    // indices below show.
    child<QLineEdit>(window, "edtDoNotSendPacket")->setText(QStringLiteral("3, x"));
    child<QCheckBox>(window, "chkDoNotSendPacket")->setChecked(true);

    click(window, "btnPrepare");
    ZavoltUpdate *engine = access.updateEngine();
    QVERIFY(engine);
    // Each spin box value reaches its own engine member unchanged when btnPrepare builds the
    // engine.
    QCOMPARE(engine->transferRounds, 2);
    QCOMPARE(engine->enterPacketTimeout, 31);
    QCOMPARE(engine->initPacketTimeout, 12);
    QCOMPARE(engine->firstPacketTimeout, 150);
    QCOMPARE(engine->genericPacketTimeout, 11);
    QCOMPARE(engine->packetRepeatCount, 4);
    QCOMPARE(engine->packetRepeatTimeout, 23);
    QSignalSpy finished(access.updateEngine(), SIGNAL(UpdateFinished()));
    click(window, "btnStartStop");
    QVERIFY(finished.wait(10000));

    QString error;
    const QList<DecodedPacket> packets = decodeTransmissions(*recorder, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QList<int> indices;
    for (const DecodedPacket &packet : packets)
        indices << packet.packetIndex();
    // One round is 1, 2, 4, 5 … 11: packet 3 dropped. Two rounds give the same list twice, with no
    // enter packet and no repeats.
    QList<int> oneRound;
    for (int index = 1; index < packetCount; ++index) {
        if (index != 3)
            oneRound << index;
    }
    QCOMPARE(indices, oneRound + oneRound);

    // Data block 0 (packet 2) is followed by the first-block wait.
    const QVector<RecordingClient::Transmission> &sent = recorder->transmissions();
    // No enter packet is sent, so transmission 0 is the init packet and 1 is packet 2, data block
    // 0; the gap to transmission 2 is the wait after block 0, set to 150 ms and checked against at
    // least 120 ms.
    const qint64 gapMs = (sent.at(2).elapsedNs - sent.at(1).elapsedNs) / 1000000;
    QVERIFY2(gapMs >= 120, qPrintable(QStringLiteral("%1 ms after block 0").arg(gapMs)));
}

void TestUpdateActions::connectFailures_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("text");

    // Port rows offer one name in the port list, or none; the error text quotes the name as it is,
    // with the baud rate.
    QTest::newRow("port that does not exist")
            << false << "/dev/zavolt-no-such-port"
            << ""
            << "Could not connect to COM port /dev/zavolt-no-such-port with baud 115200!";
    // The name goes into the text as it is, markers and all.
    QTest::newRow("port name with a marker")
            << false << "/dev/zavolt-%1-port"
            << ""
            << "Could not connect to COM port /dev/zavolt-%1-port with baud 115200!";
    QTest::newRow("empty port list") << false << ""
                                     << ""
                                     << "Could not connect to COM port  with baud 115200!";
    // A host name is not taken as an address, so the UDP client cannot open and the window reports
    // the port instead.
    QTest::newRow("host name instead of an address")
            << true << ""
            << "localhost"
            << "Could not initialize UDP Broadcast on port 5000!";
}

void TestUpdateActions::connectFailures()
{
    QFETCH(bool, udp);
    QFETCH(QString, port);
    QFETCH(QString, host);
    QFETCH(QString, text);

    MainWin window;

    MainWinTestAccess access(window);
    QComboBox *ports = child<QComboBox>(window, "cmbCOMPorts");
    // The list is cleared first so that only this row's port, if any, is offered.
    ports->clear();
    if (!port.isEmpty())
        ports->addItem(port);
    if (udp) {
        child<QRadioButton>(window, "rbUDPBroadcast")->setChecked(true);
        child<QLineEdit>(window, "edtIP")->setText(host);
        child<QSpinBox>(window, "numUDPPort")->setValue(5000);
    }

    ModalAnswerer answerer;
    click(window, "btnConnect");
    QCOMPARE(answerer.boxes().size(), 1);
    verifyErrorBox(answerer.boxes().first(), text, window);
    QVERIFY(!access.comClient());
    QCOMPARE(button(window, "btnConnect")->text(), QStringLiteral("connect device"));
    // The connection settings stay editable after a failed connect.
    QVERIFY(child<QGroupBox>(window, "grpConnection")->isEnabled());
}

void TestUpdateActions::prepareFailures_data()
{
    QTest::addColumn<QString>("dat");
    QTest::addColumn<QString>("bin");

    const QString missingDat = dataDir.filePath(QStringLiteral("missing.dat"));
    const QString missingBin = dataDir.filePath(QStringLiteral("missing.bin"));
    // The BIN is not tried after the DAT fails: only the DAT is named.
    QTest::newRow("missing DAT") << missingDat << missingBin;
    QTest::newRow("empty DAT path") << "" << binPath;
    // A leading blank is not trimmed, so the path names no existing file.
    QTest::newRow("DAT path with a blank in front") << " " + datPath << binPath;
    QTest::newRow("DAT that is a directory") << dataDir.path() << binPath;
    QTest::newRow("missing BIN") << datPath << missingBin;
    // Opens, but every read fails: it must not go out as an empty firmware.
    QTest::newRow("BIN that cannot be read") << datPath << "/proc/self/mem";
}

void TestUpdateActions::prepareFailures()
{
    QFETCH(QString, dat);
    QFETCH(QString, bin);
    // The error names the BIN only when the DAT exists and is a regular file: the directory row
    // names the DAT, the missing BIN row names the BIN.
    const QString failing = QFile::exists(dat) && QFileInfo(dat).isFile() ? bin : dat;

    MainWin window;

    MainWinTestAccess access(window);
    chooseFiles(window, datPath, binPath);
    // A first, successful preparation, so the test can show that a failed one releases its engine.
    click(window, "btnPrepare");
    QPointer<ZavoltUpdate> earlier = access.updateEngine();
    QVERIFY(earlier);
    QVERIFY(!access.settingsChanged());

    chooseFiles(window, dat, bin); // setText runs no marking slot
    ModalAnswerer answerer;
    click(window, "btnPrepare");
    QCOMPARE(answerer.boxes().size(), 1);
    verifyErrorBox(answerer.boxes().first(), QStringLiteral("Could not open file %1!").arg(failing),
                   window);

    // A failed preparation leaves no engine, leaves the flag as it was and resets the bar to 0 of
    // 100.
    QVERIFY(!access.updateEngine());
    QVERIFY(!access.settingsChanged());
    QCOMPARE(button(window, "btnPrepare")->text(), QStringLiteral("prepare packets"));
    QProgressBar *bar = child<QProgressBar>(window, "progBar");
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->maximum(), 100);
    // Deleting the old engine is deferred; one turn of the event loop completes it.
    QTest::qWait(1);
    QVERIFY(!earlier);

    // Start is invoked through its slot, so the box about missing packets is reached whatever the
    // button's state.
    invokeSlot(window, "on_btnStartStop_clicked");
    QCOMPARE(answerer.boxes().size(), 2);
    verifyErrorBox(answerer.boxes().last(), QStringLiteral("No packets prepared!"), window);

    // A failed preparation leaves a pending change pending.
    child<QSpinBox>(window, "numRounds")->setValue(5);
    QVERIFY(access.settingsChanged());
    click(window, "btnPrepare");
    QCOMPARE(answerer.boxes().size(), 3);
    QVERIFY(access.settingsChanged());
}

void TestUpdateActions::prepareWithoutUsableKeyFile_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("keyHex");

    QTest::newRow("missing") << false << QByteArray();
    // A key one byte shorter than keySize, written in hex.
    QTest::newRow("key one byte short") << true << key.left(CipherKey::keySize - 1).toHex();
}

void TestUpdateActions::prepareWithoutUsableKeyFile()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, keyHex);

    MainWin window;

    MainWinTestAccess access(window);
    chooseFiles(window, datPath, binPath);
    click(window, "btnPrepare");
    QPointer<ZavoltUpdate> earlier = access.updateEngine();
    QVERIFY(earlier);

    const QString keyPath = CipherKey::defaultFilePath();
    // The key file is removed, and for the short-key row written again with the truncated key.
    QVERIFY(QFile::remove(keyPath));
    if (present)
        QVERIFY(writeKeyFile(keyHex, iv.toHex()));
    ModalAnswerer answerer;
    click(window, "btnPrepare");
    // The good key file is restored before any check, so a failing check still leaves later tests
    // a usable key.
    QVERIFY(writeKeyFile(key.toHex(), iv.toHex()));

    QCOMPARE(answerer.boxes().size(), 1);
    const SeenModal box = answerer.boxes().first();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // The message names the key file's path but must show neither the key, the iv nor the short
    // key in hex, in either letter case.
    QVERIFY2(box.text.contains(QDir::toNativeSeparators(keyPath)), qPrintable(box.text));
    for (const QByteArray &secret : {key.toHex(), iv.toHex(), keyHex}) {
        if (!secret.isEmpty())
            QVERIFY(!box.text.contains(QString::fromLatin1(secret), Qt::CaseInsensitive));
    }
    QVERIFY(!access.updateEngine());
    QTest::qWait(1);
    QVERIFY(!earlier);

    // With the key back in place the next preparation succeeds.
    click(window, "btnPrepare");
    QVERIFY(access.updateEngine());
}

void TestUpdateActions::noMethodSelected()
{
    MainWin window;
    MainWinTestAccess access(window);
    chooseFiles(window, datPath, binPath);
    click(window, "btnPrepare");
    QPointer<ZavoltUpdate> earlier = access.updateEngine();
    QVERIFY(earlier);

    // Only possible before the first refresh or from a settings file; the
    // three buttons exclude each other, so drop the exclusivity for a moment.
    for (const char *name : {"rbUDPBroadcast", "rbCOMBroadcast", "rbCOMDirect"}) {
        QRadioButton *method = child<QRadioButton>(window, name);
        // An auto-exclusive radio button that is checked cannot be cleared by setChecked(false),
        // so exclusivity is off for that one call.
        method->setAutoExclusive(false);
        method->setChecked(false);
        method->setAutoExclusive(true);
    }
    ModalAnswerer answerer;
    click(window, "btnPrepare");
    QCOMPARE(answerer.boxes().size(), 1);
    verifyErrorBox(answerer.boxes().first(), QStringLiteral("No method selected!"), window);
    QVERIFY(!access.updateEngine());
    QTest::qWait(1);
    QVERIFY(!earlier);

    // Without a method connecting does nothing and says nothing.
    for (const char *name : {"rbUDPBroadcast", "rbCOMBroadcast", "rbCOMDirect"}) {
        QRadioButton *method = child<QRadioButton>(window, name);
        method->setAutoExclusive(false);
        method->setChecked(false);
        method->setAutoExclusive(true);
    }
    // Connecting without a method adds no box and makes no client.
    click(window, "btnConnect");
    QCOMPARE(answerer.boxes().size(), 1);
    QVERIFY(!access.comClient());
}

// One value per setup that makes starting fail; Q_DECLARE_METATYPE lets QTest carry it in a data
// column.
enum class StartCase { Nothing, StalePackets, NoConnection, Refused };
Q_DECLARE_METATYPE(StartCase)

void TestUpdateActions::startFailures_data()
{
    QTest::addColumn<StartCase>("startCase");
    QTest::addColumn<QString>("text");

    QTest::newRow("neither packets nor connection") << StartCase::Nothing << "No packets prepared!";
    QTest::newRow("settings changed after preparing")
            << StartCase::StalePackets << "No packets prepared!";
    QTest::newRow("no connection") << StartCase::NoConnection << "No connection established!";
    QTest::newRow("engine without packets") << StartCase::Refused << "Could not start update!";
}

void TestUpdateActions::startFailures()
{
    QFETCH(StartCase, startCase);
    QFETCH(QString, text);

    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    MainWin window;
    MainWinTestAccess access(window);
    chooseFiles(window, datPath, binPath); // setText marks nothing
    QVERIFY(!access.settingsChanged());
    switch (startCase) {
    case StartCase::Nothing:
        break;
    case StartCase::StalePackets:
        connectTo(window, pty.slavePath());
        click(window, "btnPrepare");
        // A change after preparing marks the packets stale, which start treats as no packets
        // prepared.
        child<QSpinBox>(window, "numTargetSerial")->setValue(5);
        QVERIFY(access.settingsChanged());
        break;
    case StartCase::NoConnection:
        click(window, "btnPrepare");
        break;
    case StartCase::Refused:
        connectTo(window, pty.slavePath());
        // An engine built directly, without packets; its refusal to start releases the connection
        // as well.
        access.updateEngine() = new ZavoltUpdate(1, 1, nullptr);
        break;
    }
    ZavoltUpdate *engine = access.updateEngine();
    QPointer<ComClient> client = access.comClient();

    ModalAnswerer answerer;
    invokeSlot(window, "on_btnStartStop_clicked");
    QCOMPARE(answerer.boxes().size(), 1);
    verifyErrorBox(answerer.boxes().first(), text, window);

    QVERIFY(!access.updateRunning());
    QCOMPARE(access.updateEngine(), engine);
    if (engine)
        QVERIFY(!engine->client);
    if (startCase == StartCase::Refused) {
        QVERIFY(!access.comClient());
        QVERIFY(!button(window, "btnStartStop")->isEnabled());
        QCOMPARE(button(window, "btnConnect")->text(), QStringLiteral("connect device"));
        QTest::qWait(1);
        QVERIFY(!client);
    } else {
        QCOMPARE(access.comClient(), client.data());
    }
    // Whatever the failure, nothing reaches the pseudo-terminal.
    QCOMPARE(gather(pty, 100), QByteArray());
}

void TestUpdateActions::fileChoice_data()
{
    QTest::addColumn<QByteArray>("buttonName");
    QTest::addColumn<QByteArray>("fieldName");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QString>("path");

    QTest::newRow("DAT") << QByteArray("btnSelectDATFile") << QByteArray("edtFile1")
                         << "Select DAT file" << QStringList{"DAT files (*.dat)", "all files (*.*)"}
                         << datPath;
    QTest::newRow("BIN") << QByteArray("btnSelectBINFile") << QByteArray("edtFile2")
                         << "Select BIN file" << QStringList{"BIN files (*.bin)", "all files (*.*)"}
                         << binPath;
}

void TestUpdateActions::fileChoice()
{
    QFETCH(QByteArray, buttonName);
    QFETCH(QByteArray, fieldName);
    QFETCH(QString, caption);
    QFETCH(QStringList, filters);
    QFETCH(QString, path);

    MainWin window;

    MainWinTestAccess access(window);
    QLineEdit *field = child<QLineEdit>(window, fieldName.constData());
    field->setText(QStringLiteral("as before"));
    ModalAnswerer answerer;

    // An empty choice answers the dialog as cancelled: the field keeps its text and nothing is
    // marked changed.
    answerer.fileChoices << QString(); // cancel
    click(window, buttonName.constData());
    QCOMPARE(answerer.fileDialogs().size(), 1);
    QCOMPARE(field->text(), QStringLiteral("as before"));
    QVERIFY(!access.settingsChanged());

    answerer.fileChoices << path;
    click(window, buttonName.constData());
    QCOMPARE(answerer.fileDialogs().size(), 2);
    QCOMPARE(field->text(), path);
    QVERIFY(access.settingsChanged());
    QCOMPARE(button(window, "btnPrepare")->styleSheet(), redStyle);

    const QList<SeenModal> fileDialogs = answerer.fileDialogs();
    for (const SeenModal &dialog : fileDialogs) {
        QCOMPARE(dialog.title, caption);
        QCOMPARE(dialog.nameFilters, filters);
        QCOMPARE(dialog.acceptMode, QFileDialog::AcceptOpen);
        // Both dialogs open existing files and show the row's caption and filters.
        QCOMPARE(dialog.fileMode, QFileDialog::ExistingFile);
    }
    QVERIFY(answerer.boxes().isEmpty());
}

void TestUpdateActions::packageCommand_data()
{
    QTest::addColumn<QString>("name");

    // Names with and without .zup; in each case nothing is written.
    QTest::newRow("no extension") << "package";
    QTest::newRow(".zup in mixed case") << "package.ZuP";
    QTest::newRow(".zup before another extension") << "package.zup.bak";
}

void TestUpdateActions::packageCommand()
{
    QFETCH(QString, name);

    QTemporaryDir packageDir;
    QVERIFY(packageDir.isValid());
    MainWin window;
    MainWinTestAccess access(window);
    chooseFiles(window, datPath, binPath);
    click(window, "btnPrepare");
    QVERIFY(access.updateEngine());
    QProgressBar *bar = child<QProgressBar>(window, "progBar");
    const int progress = bar->value();

    ModalAnswerer answerer;
    answerer.fileChoices << packageDir.filePath(name);
    invokeSlot(window, "on_btnBuildPackage_clicked");

    QCOMPARE(answerer.fileDialogs().size(), 1);
    const SeenModal dialog = answerer.fileDialogs().first();
    QCOMPARE(dialog.title, QStringLiteral("Set ZavoltUpdaterPackage (ZUP) file to create:"));
    QCOMPARE(dialog.nameFilters,
             (QStringList{QStringLiteral("ZUP files (*.zup)"), QStringLiteral("all files (*.*)")}));
    QCOMPARE(dialog.acceptMode, QFileDialog::AcceptSave);
    QCOMPARE(answerer.boxes().size(), 1);
    verifyErrorBox(answerer.boxes().first(), QStringLiteral("Could not create update package!"),
                   window, QMessageBox::Warning);

    // There is no package format: nothing is written under either name.
    QCOMPARE(QDir(packageDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
    QVERIFY(!access.settingsChanged());
    // The failed package changes neither the settings flag, the progress bar nor the engine.
    QCOMPARE(bar->value(), progress);
    QVERIFY(access.updateEngine());
}

void TestUpdateActions::packageCommandCancelledOrWithoutEngine()
{
    MainWin window;
    MainWinTestAccess access(window);
    ModalAnswerer answerer;
    // Without an engine neither a file dialog nor a box appears.
    invokeSlot(window, "on_btnBuildPackage_clicked");
    QVERIFY(answerer.fileDialogs().isEmpty());
    QVERIFY(answerer.boxes().isEmpty());

    chooseFiles(window, datPath, binPath);
    click(window, "btnPrepare");
    QVERIFY(access.updateEngine());
    // Cancelling the save dialog gives no box.
    answerer.fileChoices << QString();
    invokeSlot(window, "on_btnBuildPackage_clicked");
    QCOMPARE(answerer.fileDialogs().size(), 1);
    QVERIFY(answerer.boxes().isEmpty());
}

// The BIN path turns between the firmware and a named pipe all the time:
// every preparation reads the firmware or refuses what it found, and none
// waits for a writer of the pipe.
void TestUpdateActions::prepareWithBinSwappedForPipe()
{
    QTemporaryDir swapDir;
    QVERIFY(swapDir.isValid());
    const QString bin = swapDir.filePath(QStringLiteral("swapped.bin"));
    const QString firmware = swapDir.filePath(QStringLiteral("firmware.bin"));
    const QString pipe = swapDir.filePath(QStringLiteral("pipe.bin"));
    QVERIFY(writeFile(firmware, binBytes));
    QVERIFY(writeFile(bin, binBytes));
    // mkfifo returns 0 on success; the FIFO is readable and writable by its owner only.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    MainWin window;
    MainWinTestAccess access(window);
    chooseFiles(window, datPath, bin);
    ModalAnswerer answerer;
    // wasNeeded() below tells whether a preparation was left blocked on the pipe.
    const PipeRescuer rescuer(pipe);
    int prepared = 0;
    int refused = 0;
    {
        // While swapper lives, the BIN path keeps switching between the pipe and the firmware.
        const PathSwapper swapper(bin, pipe, firmware);
        QElapsedTimer elapsed;
        elapsed.start();
        // Enough refusals, each with its box, and the test stays short.
        while (elapsed.elapsed() < 1000 && refused < 50) {
            click(window, "btnPrepare");
            // An engine after the click means the firmware was read; none means the path was
            // refused with a box.
            if (access.updateEngine())
                ++prepared;
            else
                ++refused;
        }
    }
    QVERIFY2(!rescuer.wasNeeded(), "a preparation waited for a writer of the named pipe");
    QCOMPARE(answerer.boxes().size(), refused);
    for (const SeenModal &box : answerer.boxes())
        verifyErrorBox(box, QStringLiteral("Could not open file %1!").arg(bin), window);
    // Both outcomes must occur, so the swapping did reach the preparations from both sides.
    QVERIFY2(prepared > 0 && refused > 0,
             qPrintable(QStringLiteral("%1 prepared, %2 refused").arg(prepared).arg(refused)));
}

// QTEST_MAIN creates a QApplication, which the window's widgets need; the moc include follows
// because a Q_OBJECT class is declared in this file.
QTEST_MAIN(TestUpdateActions)

#include "test_updateactions.moc"
