// Soak run of the whole product path: the main window, on the offscreen
// platform and driven through its buttons, sends a COM direct update in
// endless rounds with waits of 10 ms into a pseudo-terminal for a given time.
// A reader thread plays the radio module at the far end and checks every
// packet that crosses the wire; the resident memory is sampled every few
// seconds and must stay flat once the first round is through.
//
// Usage: soak_serial [--minutes N | --seconds N]   (default 10 minutes)
// Exit status 0 only when every packet sent arrived intact and in order and
// the memory stayed within its tolerance.

#include "cipherkey.h"
#include "mainwintesting.h"
#include "packetdecoder.h"
#include "ptypair.h"
#include "zavoltupdate.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMutex>
#include <QMutexLocker>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// A key of the soak's own, written into its private configuration location;
// it protects nothing.
const QByteArray soakKeyHex = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const QByteArray soakIvHex = "000102030405060708090a0b0c0d0e0f";

// A realistic update: a short DAT and a BIN of 128 blocks, the last one
// partly filled.
constexpr int datSize = 300;
constexpr int binBlocks = 128;
constexpr int binSize = (binBlocks - 1) * PacketDecoder::blockSize + 300;
constexpr int packetCount = 2 + binBlocks;
// COM direct rounds begin with the init packet; the enter packet never goes out.
constexpr int firstIndex = 1;

// What the form is given, and what the packets must then carry. The target
// serial 0x123456 travels with its check nibble.
const QString hardwareText = QStringLiteral("RM2-868");
const QString softwareFromText = QStringLiteral("1.0.1");
const QString softwareToText = QStringLiteral("1.0.2");
constexpr int targetSerial = 0x123456;
constexpr qint32 encodedTargetSerial = 0x1234565;
constexpr qint32 allAnchors = -1;

constexpr int waitMs = 10;
constexpr int sampleIntervalMs = 5000;
constexpr int drainTimeoutMs = 5000;
constexpr int readerIdleMs = 2;
constexpr int errorsKept = 10;

// Memory counts as flat when it grew after the first round by no more than
// the larger of these.
constexpr qint64 growthToleranceKiB = 1024;
constexpr double growthToleranceShare = 0.02;

QByteArray seededBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    return randomBytes(generator, size);
}

// VmRSS of this process in KiB, -1 if it cannot be read.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

double toMiB(qint64 kib)
{
    return kib / 1024.0;
}

// What the far end has seen so far.
struct FarEndCounts
{
    qint64 bytes = 0;
    qint64 packets = 0;
    qint64 badPackets = 0;
    qint64 rounds = 0;
    int pendingBytes = 0;
    QStringList firstErrors;
};

// Cuts the byte stream into packets and checks every one of them as the radio
// module would, and beyond: each field, the checks, the decrypted block
// against the DAT or BIN, one session id throughout, and the order of a round
// (init packet, then data blocks 0 to n-1).
class StreamChecker
{
public:
    StreamChecker(const QByteArray &key, const QByteArray &iv, const QByteArray &dat,
                  const QByteArray &bin)
        : decoder(key, iv), dat(dat), bin(bin)
    { }

    void feed(const QByteArray &bytes)
    {
        counts.bytes += bytes.size();
        pending += bytes;
        QByteArray rest;
        const QList<QByteArray> packets = PacketDecoder::splitStream(pending, &rest);
        pending = rest;
        counts.pendingBytes = pending.size();
        for (const QByteArray &packet : packets)
            check(packet);
    }

    const FarEndCounts &seen() const { return counts; }

private:
    void check(const QByteArray &bytes)
    {
        ++counts.packets;
        const DecodedPacket packet = decoder.decodePacket(bytes);
        QStringList errors = packet.errors;
        const int index = packet.packetIndex();
        if (index != expectedIndex)
            errors << QStringLiteral("packet index %1 where %2 was due")
                              .arg(index)
                              .arg(expectedIndex);
        if (sessionId == 0)
            sessionId = packet.sessionId;
        else if (packet.sessionId != sessionId)
            errors << QStringLiteral("session id %1, the run began with %2")
                              .arg(packet.sessionId)
                              .arg(sessionId);
        if (packet.senderSerial != allAnchors)
            errors << QStringLiteral("sender serial %1").arg(packet.senderSerial);
        if (packet.targetSerial != encodedTargetSerial)
            errors << QStringLiteral("target serial %1").arg(packet.targetSerial, 0, 16);

        if (packet.type == DecodedPacket::Init)
            checkInit(packet, &errors);
        else if (packet.type == DecodedPacket::Data)
            checkData(packet, &errors);
        else
            errors << QStringLiteral("packet type 0x%1 on COM direct").arg(packet.type, 0, 16);

        // A round counts when all its packets arrived sound and in order.
        if (index == firstIndex)
            roundIntact = true;
        roundIntact = roundIntact && errors.isEmpty();
        if (index == packetCount - 1 && roundIntact)
            ++counts.rounds;
        if (index >= firstIndex && index < packetCount)
            expectedIndex = index + 1 < packetCount ? index + 1 : firstIndex;

        if (!errors.isEmpty()) {
            ++counts.badPackets;
            if (counts.firstErrors.size() < errorsKept)
                counts.firstErrors << QStringLiteral("packet %1 (index %2): %3")
                                              .arg(counts.packets)
                                              .arg(index)
                                              .arg(errors.join(QLatin1String("; ")));
        }
    }

    void checkInit(const DecodedPacket &packet, QStringList *errors) const
    {
        if (packet.hardware != padded(hardwareText.toLatin1(), 12))
            *errors << QStringLiteral("hardware field %1")
                               .arg(QString::fromLatin1(packet.hardware.toHex()));
        if (packet.softwareFrom != padded(softwareFromText.toLatin1(), 16))
            *errors << QStringLiteral("software-from field %1")
                               .arg(QString::fromLatin1(packet.softwareFrom.toHex()));
        if (packet.softwareTo != padded(softwareToText.toLatin1(), 16))
            *errors << QStringLiteral("software-to field %1")
                               .arg(QString::fromLatin1(packet.softwareTo.toHex()));
        if (packet.dataBlockCount != quint32(binBlocks))
            *errors << QStringLiteral("%1 data blocks announced").arg(packet.dataBlockCount);
        if (packet.datLength != quint32(dat.size()))
            *errors << QStringLiteral("DAT length %1").arg(packet.datLength);
        if (packet.payload() != dat)
            *errors << QStringLiteral("DAT block differs from the DAT file");
    }

    void checkData(const DecodedPacket &packet, QStringList *errors) const
    {
        const qint64 offset = qint64(packet.blockNumber) * PacketDecoder::blockSize;
        if (packet.blockNumber >= quint32(binBlocks)) {
            *errors << QStringLiteral("block %1 beyond the BIN").arg(packet.blockNumber);
            return;
        }
        const quint32 remaining = quint32(bin.size() - offset);
        if (packet.remaining != remaining)
            *errors << QStringLiteral("%1 bytes remaining, expected %2")
                               .arg(packet.remaining)
                               .arg(remaining);
        if (packet.blockLength != qMin<quint32>(remaining, PacketDecoder::blockSize))
            *errors << QStringLiteral("block length %1").arg(packet.blockLength);
        if (packet.payload() != bin.mid(int(offset), PacketDecoder::blockSize))
            *errors << QStringLiteral("block %1 differs from the BIN file").arg(packet.blockNumber);
    }

    PacketDecoder decoder;
    const QByteArray dat;
    const QByteArray bin;
    QByteArray pending;
    qint64 sessionId = 0;
    int expectedIndex = firstIndex;
    bool roundIntact = false;
    FarEndCounts counts;
};

// The radio module's side of the pseudo-terminal: a thread of its own keeps
// reading the master, so the far end never waits for the window's event loop.
class FarEnd
{
public:
    FarEnd(PtyPair &pty, StreamChecker &checker) : pty(pty), checker(checker) { }
    ~FarEnd() { stop(); }

    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;

    void start()
    {
        thread.reset(QThread::create([this] { run(); }));
        thread->start();
    }

    void stop()
    {
        if (!thread)
            return;
        stopping = true;
        thread->wait();
        thread.reset();
    }

    FarEndCounts counts() const
    {
        const QMutexLocker locker(&mutex);
        return checker.seen();
    }

private:
    void run()
    {
        while (!stopping) {
            const QByteArray bytes = pty.readAll();
            if (bytes.isEmpty()) {
                QThread::msleep(readerIdleMs);
                continue;
            }
            const QMutexLocker locker(&mutex);
            checker.feed(bytes);
        }
    }

    PtyPair &pty;
    StreamChecker &checker;
    mutable QMutex mutex;
    std::atomic<bool> stopping{false};
    std::unique_ptr<QThread> thread;
};

struct Sample
{
    double seconds;
    qint64 rssKiB;
};

// Least-squares slope of the resident memory over time, in KiB per minute.
double slopeKiBPerMinute(const QVector<Sample> &samples)
{
    if (samples.size() < 2)
        return 0;
    double meanT = 0;
    double meanR = 0;
    for (const Sample &sample : samples) {
        meanT += sample.seconds / 60;
        meanR += sample.rssKiB;
    }
    meanT /= samples.size();
    meanR /= samples.size();
    double covariance = 0;
    double variance = 0;
    for (const Sample &sample : samples) {
        const double t = sample.seconds / 60 - meanT;
        covariance += t * (sample.rssKiB - meanR);
        variance += t * t;
    }
    return variance > 0 ? covariance / variance : 0;
}

// Sets the window up as an operator would, runs the update for the given
// time, stops it, lets the far end catch up and reports.
class SoakRun : public QObject
{
public:
    SoakRun(double seconds, const QString &dataDir) : durationMs(qint64(seconds * 1000))
    {
        dat = seededBytes(datSize, 1);
        bin = seededBytes(binSize, 2);
        datPath = QDir(dataDir).filePath(QStringLiteral("soak.dat"));
        binPath = QDir(dataDir).filePath(QStringLiteral("soak.bin"));
        checker = std::make_unique<StreamChecker>(QByteArray::fromHex(soakKeyHex),
                                                  QByteArray::fromHex(soakIvHex), dat, bin);
        farEnd = std::make_unique<FarEnd>(pty, *checker);
    }

    // Runs inside the application's event loop; quits it with the result.
    void begin()
    {
        if (!setUp()) {
            QCoreApplication::exit(2);
            return;
        }
        std::printf("%8s %7s %9s %9s %5s %10s\n", "time [s]", "rounds", "sent", "received", "bad",
                    "RSS [KiB]");
        std::fflush(stdout);
        connect(&sampleTimer, &QTimer::timeout, this, [this] { takeSample(); });
        // Precise timers, so that samples and the end keep to the clock.
        sampleTimer.setTimerType(Qt::PreciseTimer);
        sampleTimer.start(sampleIntervalMs);
        QTimer::singleShot(int(durationMs), Qt::PreciseTimer, this, [this] { finish(); });
    }

private:
    bool fail(const char *what)
    {
        std::fprintf(stderr, "soak_serial: %s\n", what);
        for (const SeenModal &box : answerer.boxes())
            std::fprintf(stderr, "  the window said: %s\n", qPrintable(box.text));
        return false;
    }

    bool writeInputs()
    {
        const QString keyPath = CipherKey::defaultFilePath();
        return writeKeyFile(soakKeyHex, soakIvHex)
                && QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner)
                && writeFile(datPath, dat) && writeFile(binPath, bin);
    }

    void fillForm()
    {
        for (const char *name :
             {"numEnterTimeout", "numInitTimeout", "numPacket0Timeout", "numPacketTimeout"})
            child<QSpinBox>(window, name)->setValue(waitMs);
        // 0 rounds: without end until the operator stops.
        child<QSpinBox>(window, "numRounds")->setValue(0);
        child<QRadioButton>(window, "rbTargetDedicated")->setChecked(true);
        child<QSpinBox>(window, "numTargetSerial")->setValue(targetSerial);
        child<QCheckBox>(window, "chkFreshHardware")->setChecked(false);
        child<QLineEdit>(window, "edtHardware")->setText(hardwareText);
        child<QCheckBox>(window, "rbAnySoftware")->setChecked(false);
        child<QCheckBox>(window, "rbFreshSoftware")->setChecked(false);
        child<QLineEdit>(window, "edtSoftwareFrom")->setText(softwareFromText);
        child<QLineEdit>(window, "edtSoftwareTo")->setText(softwareToText);
        chooseFiles(window, datPath, binPath);
        choosePort(window, pty.slavePath());
    }

    bool setUp()
    {
        if (!pty.isValid())
            return fail(qPrintable(QStringLiteral("no pseudo-terminal: ") + pty.errorString()));
        if (!writeInputs())
            return fail("cannot write the key file, the DAT or the BIN");
        window.show();
        fillForm();

        button(window, "btnConnect")->click();
        if (!access.comClient())
            return fail(qPrintable(QStringLiteral("cannot connect to ") + pty.slavePath()));
        button(window, "btnPrepare")->click();
        ZavoltUpdate *engine = access.updateEngine();
        if (!engine || access.settingsChanged())
            return fail("the packets were not prepared");
        connect(engine, &ZavoltUpdate::SetProgress, this, &SoakRun::packetSent);

        farEnd->start();
        clock.start();
        button(window, "btnStartStop")->click();
        if (!access.updateRunning())
            return fail("the update did not start");
        std::printf("COM direct into %s: DAT %d bytes, BIN %d bytes (%d blocks), waits %d ms, "
                    "endless rounds, for %.1f s\n",
                    qPrintable(pty.slavePath()), datSize, binSize, binBlocks, waitMs,
                    durationMs / 1000.0);
        return true;
    }

    // SetProgress follows every packet the engine handed to the client.
    void packetSent(int packetNumber)
    {
        ++sent;
        sentBytes += packetNumber == firstIndex + 1 ? PacketDecoder::initSize
                                                    : PacketDecoder::dataSize;
        if (packetNumber != packetCount)
            return;
        ++roundsSent;
        if (roundsSent == 1)
            firstRound = {clock.elapsed() / 1000.0, residentKiB()};
    }

    Sample takeSample()
    {
        const Sample sample{clock.elapsed() / 1000.0, residentKiB()};
        if (roundsSent > 0)
            afterFirstRound.append(sample);
        lastSample = sample;
        const FarEndCounts seen = farEnd->counts();
        std::printf("%8.1f %7lld %9lld %9lld %5lld %10lld\n", sample.seconds, seen.rounds, sent,
                    seen.packets, seen.badPackets, sample.rssKiB);
        std::fflush(stdout);
        return sample;
    }

    void finish()
    {
        sampleTimer.stop();
        // A run of whole sampling intervals has just taken its last sample.
        const bool justSampled
                = clock.elapsed() - lastSample.seconds * 1000 < sampleIntervalMs / 10;
        const Sample last = justSampled ? lastSample : takeSample();
        // The operator stops the run; then the far end gets what was still
        // on its way.
        button(window, "btnStartStop")->click();
        const bool stopped = !access.updateRunning();
        QElapsedTimer drain;
        drain.start();
        while (drain.elapsed() < drainTimeoutMs) {
            const FarEndCounts seen = farEnd->counts();
            if (seen.bytes >= sentBytes)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(readerIdleMs);
        }
        farEnd->stop();
        button(window, "btnConnect")->click();
        QCoreApplication::exit(report(last, stopped) ? 0 : 1);
    }

    bool report(const Sample &last, bool stopped) const
    {
        const FarEndCounts seen = farEnd->counts();
        QVector<Sample> fitted{firstRound};
        fitted += afterFirstRound;
        const qint64 growth = last.rssKiB - firstRound.rssKiB;
        const qint64 tolerance
                = std::max(growthToleranceKiB, qint64(firstRound.rssKiB * growthToleranceShare));

        std::printf("\nSummary after %.1f s\n", last.seconds);
        std::printf("  rounds completed    %lld (sent %lld)\n", seen.rounds, roundsSent);
        std::printf("  packets sent        %lld (%lld bytes)\n", sent, sentBytes);
        std::printf("  packets received    %lld (%lld bytes, %d bytes of no whole packet)\n",
                    seen.packets, seen.bytes, seen.pendingBytes);
        std::printf("  bad packets         %lld\n", seen.badPackets);
        for (const QString &error : seen.firstErrors)
            std::printf("    %s\n", qPrintable(error));
        std::printf("  RSS after round 1   %lld KiB (%.1f MiB, at %.1f s)\n", firstRound.rssKiB,
                    toMiB(firstRound.rssKiB), firstRound.seconds);
        std::printf("  RSS at the end      %lld KiB (%.1f MiB)\n", last.rssKiB, toMiB(last.rssKiB));
        std::printf("  growth              %+lld KiB (tolerance %lld KiB)\n", growth, tolerance);
        std::printf("  slope               %+.1f KiB/min over %d samples after round 1\n",
                    slopeKiBPerMinute(fitted), int(fitted.size()));

        QStringList faults;
        if (!stopped)
            faults << QStringLiteral("the run did not stop");
        if (answerer.seen.size() > 0)
            faults << QStringLiteral("%1 message box(es), first: %2")
                              .arg(answerer.seen.size())
                              .arg(answerer.seen.first().text);
        if (roundsSent == 0 || seen.rounds == 0)
            faults << QStringLiteral("not a single round completed");
        if (seen.badPackets > 0)
            faults << QStringLiteral("%1 bad packets").arg(seen.badPackets);
        if (seen.packets != sent || seen.bytes != sentBytes || seen.pendingBytes != 0)
            faults << QStringLiteral("%1 of %2 packets and %3 of %4 bytes arrived")
                              .arg(seen.packets)
                              .arg(sent)
                              .arg(seen.bytes)
                              .arg(sentBytes);
        if (firstRound.rssKiB < 0 || last.rssKiB < 0)
            faults << QStringLiteral("VmRSS unreadable");
        else if (growth > tolerance)
            faults << QStringLiteral("memory grew by %1 KiB after round 1").arg(growth);

        if (faults.isEmpty()) {
            std::printf("Result: ok\n");
            return true;
        }
        std::printf("Result: FAILED: %s\n", qPrintable(faults.join(QLatin1String("; "))));
        return false;
    }

    const qint64 durationMs;
    QByteArray dat;
    QByteArray bin;
    QString datPath;
    QString binPath;
    PtyPair pty;
    std::unique_ptr<StreamChecker> checker;
    std::unique_ptr<FarEnd> farEnd;
    MainWin window;
    MainWinTestAccess access{window};
    // Any box would mean the operator's road broke; it is answered and
    // counted rather than left waiting.
    ModalAnswerer answerer;
    QTimer sampleTimer;
    QElapsedTimer clock;
    qint64 sent = 0;
    qint64 sentBytes = 0;
    qint64 roundsSent = 0;
    Sample firstRound{0, -1};
    QVector<Sample> afterFirstRound;
    Sample lastSample{0, -1};
};

// Seconds to run from --minutes or --seconds; 0 or less when unusable.
double requestedSeconds(const QCommandLineParser &parser)
{
    const bool minutes = parser.isSet(QStringLiteral("minutes"));
    const bool seconds = parser.isSet(QStringLiteral("seconds"));
    if (minutes && seconds)
        return 0;
    bool ok = true;
    double value = 600;
    if (minutes)
        value = parser.value(QStringLiteral("minutes")).toDouble(&ok) * 60;
    else if (seconds)
        value = parser.value(QStringLiteral("seconds")).toDouble(&ok);
    return ok ? value : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir dataDir;
    if (!dataDir.isValid()) {
        std::fprintf(stderr, "soak_serial: no temporary directory\n");
        return 2;
    }

    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Soak run: the main window sends a COM direct update in endless rounds into a "
            "pseudo-terminal, every packet is checked at the far end, memory must stay flat."));
    parser.addHelpOption();
    parser.addOptions({
            {QStringLiteral("minutes"), QStringLiteral("Run time in minutes (default 10)."),
             QStringLiteral("n")},
            {QStringLiteral("seconds"), QStringLiteral("Run time in seconds."),
             QStringLiteral("n")},
    });
    parser.process(app);
    const double seconds = requestedSeconds(parser);
    if (seconds <= 0) {
        std::fprintf(stderr, "soak_serial: give one of --minutes or --seconds, above 0\n");
        return 2;
    }

    SoakRun run(seconds, dataDir.path());
    QTimer::singleShot(0, &run, [&run] { run.begin(); });
    return app.exec();
}
