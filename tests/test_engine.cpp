// The packet timer: which packets go out, in what order, how many copies,
// which wait follows each, and the progress signals, checked against what a
// recording client (or a real pseudo-terminal) received.
//
// Waits are told apart by naming every wait after the configured waits,
// which are chosen far apart: a wait between two timer ticks by the interval
// the timer was started with, a pause within one tick by the length the
// engine asked the system to sleep. A slow machine that stretches the gaps
// does not change the outcome.

#include "cipherkey.h"
#include "packetdecoder.h"
#include "ptypair.h"
#include "recordingclient.h"
#include "referencecipher.h"
#include "serialclient.h"
#include "testdata.h"
#include "zavoltupdate.h"
#include "zavoltupdatetesting.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QMetaMethod>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QtTest>

#include <algorithm>
#include <atomic>
#include <dlfcn.h>
#include <memory>
#include <thread>
#include <time.h>

using Access = ZavoltUpdateTestAccess;

namespace {

class RunLog;
// The run log that records the pauses of the thread that made it, if any.
std::atomic<RunLog *> pauseLog{nullptr};

// The four waits in the order enter, init, first, generic.
using Waits = QVector<int>;

// Names for the configured waits in milliseconds, each well apart from the
// next. "now" (0) stands for events of one tick and is left out of the
// timeline.
using WaitClasses = QMap<QString, int>;

WaitClasses waitClasses(int mode, int transport, const Waits &waits, int repeatCount,
                        int repeatTimeout)
{
    // UDP frames are prepared with the waits shortened by the repeat time.
    const auto effective = [&](int wait) {
        return transport == 0 ? std::max(10, wait - repeatCount * repeatTimeout) : wait;
    };
    // A wait equal to an earlier one goes by the earlier name.
    WaitClasses classes;
    const auto add = [&classes](const QString &name, int value) {
        if (!classes.values().contains(value))
            classes.insert(name, value);
    };
    add(QStringLiteral("now"), 0);
    add(QStringLiteral("short"), 10);
    add(QStringLiteral("enter"), effective(waits[0]));
    add(QStringLiteral("init"), effective(waits[1]));
    const int first = effective(waits[2]);
    add(QStringLiteral("first"), mode == 0 ? std::max(10, first - 20) : first);
    add(QStringLiteral("generic"), effective(waits[3]));
    add(QStringLiteral("repeat"), repeatTimeout);
    return classes;
}

// Everything a run does, on one clock: packets received by the client (by
// packet index), ConfigureProgress, SetProgress and UpdateFinished.
class RunLog : public QObject
{
public:
    RunLog(ZavoltUpdate *engine, RecordingClient *client, const PacketDecoder *decoder)
        : client(client), decoder(decoder)
    {
        pauseLog = this;
        client->onTransmit = [this](const QByteArray &bytes) { packetArrived(bytes); };
        // The engine makes its timer at its first start, just before it
        // announces the run.
        connect(engine, &ZavoltUpdate::ConfigureProgress, this, [this, engine](int value) {
            add(QStringLiteral("C%1").arg(value));
            QTimer *timer = Access::packetTimer(*engine);
            if (timer != watchedTimer) {
                timer->installEventFilter(this);
                watchedTimer = timer;
            }
        });
        connect(engine, &ZavoltUpdate::SetProgress, this,
                [this](int value) { add(QStringLiteral("S%1").arg(value)); });
        connect(engine, &ZavoltUpdate::UpdateFinished, this, [this] {
            add(QStringLiteral("F"));
            finished = true;
        });
    }

    ~RunLog()
    {
        RunLog *self = this;
        pauseLog.compare_exchange_strong(self, nullptr);
    }
    RunLog(const RunLog &) = delete;
    RunLog &operator=(const RunLog &) = delete;

    // The events as tokens with the name of every wait between them, such as
    // "C5 ~short P1 S2 ~init P2". A wait between two ticks is named by the
    // interval the timer was started with, so a timer that fires late on a
    // loaded machine still shows the wait it was given; it must not have
    // fired earlier than the 5 % that Qt's coarse timers allow. Each pause
    // that the engine makes within one tick follows, named by the length it
    // asked to sleep.
    QString timeline(const WaitClasses &classes) const
    {
        QStringList tokens;
        qint64 lastNs = 0;
        bool ticked = false;
        int scheduledMs = 0;
        QStringList pauses;
        for (const Event &event : events) {
            if (event.isPause()) {
                pauses << classes.key(event.pauseMs, QStringLiteral("?%1").arg(event.pauseMs));
                continue;
            }
            if (event.token.isEmpty()) {
                ticked = true;
                scheduledMs += event.intervalMs;
                continue;
            }
            if (!tokens.isEmpty()) {
                const double gapMs = (event.elapsedNs - lastNs) / 1e6;
                if (ticked)
                    pauses.prepend(scheduledName(classes, scheduledMs, gapMs));
                for (const QString &name : qAsConst(pauses)) {
                    if (name != QLatin1String("now"))
                        tokens << QLatin1Char('~') + name;
                }
            }
            tokens << event.token;
            lastNs = event.elapsedNs;
            ticked = false;
            scheduledMs = 0;
            pauses.clear();
        }
        return tokens.join(QLatin1Char(' '));
    }

    // From the C library's sleep, in any thread: only the pauses of this
    // log's own thread, which runs the engine, are the engine's.
    void addPause(const timespec &length)
    {
        if (std::this_thread::get_id() == thread)
            events.append({QString(), client->elapsedNs(), 0,
                           int(length.tv_sec * 1000 + length.tv_nsec / 1000000)});
    }

    void clear()
    {
        events.clear();
        sentBytes.clear();
        packets.clear();
        packetErrors.clear();
        finished = false;
    }

    // Called with each packet as the client receives it, before it is logged.
    std::function<void(const DecodedPacket &)> onPacket;

    QList<DecodedPacket> packets;
    QStringList packetErrors;
    bool finished = false;

private:
    // A packet, a signal, or (with an empty token) a tick of the packet timer
    // with the interval it was started with, or a pause of the engine's.
    struct Event
    {
        QString token;
        qint64 elapsedNs;
        int intervalMs;
        int pauseMs = -1;

        bool isPause() const { return pauseMs >= 0; }
    };

    void add(const QString &token) { events.append({token, client->elapsedNs(), 0}); }

    // Sees each tick before the engine handles it, while the timer still
    // holds the interval that led to it.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            events.append(
                    {QString(), client->elapsedNs(), static_cast<QTimer *>(watched)->interval()});
        return false;
    }

    static QString scheduledName(const WaitClasses &classes, int scheduledMs, double gapMs)
    {
        const QString name = classes.key(scheduledMs, QStringLiteral("?%1").arg(scheduledMs));
        return gapMs < scheduledMs * 0.95 - 1 ? QStringLiteral("early-") + name : name;
    }

    void packetArrived(const QByteArray &bytes)
    {
        const DecodedPacket packet = decoder->decodeAny(bytes);
        if (!packet.isValid())
            packetErrors << packet.errors;
        // Copies and re-sends must be the very bytes sent the first time.
        const auto earlier = sentBytes.constFind(packet.packetIndex());
        if (earlier != sentBytes.constEnd() && *earlier != bytes)
            packetErrors
                    << QStringLiteral("packet %1 changed between sends").arg(packet.packetIndex());
        sentBytes.insert(packet.packetIndex(), bytes);
        packets << packet;
        add(QStringLiteral("P%1").arg(packet.packetIndex()));
        if (onPacket)
            onPacket(packet);
    }

    RecordingClient *client;
    const PacketDecoder *decoder;
    QPointer<QTimer> watchedTimer;
    QVector<Event> events;
    QHash<int, QByteArray> sentBytes;
    // Set before the log is published to the sleep.
    const std::thread::id thread = std::this_thread::get_id();
};

struct Setup
{
    int mode;
    int transport;
    int binSize;
    Waits waits;
    int rounds = 1;
    int repeatCount = 0;
    int repeatTimeout = 10;
};

void configure(ZavoltUpdate &engine, const Setup &setup, const QByteArray &dat,
               const QByteArray &bin)
{
    engine.enterPacketTimeout = setup.waits[0];
    engine.initPacketTimeout = setup.waits[1];
    engine.firstPacketTimeout = setup.waits[2];
    engine.genericPacketTimeout = setup.waits[3];
    engine.transferRounds = setup.rounds;
    engine.packetRepeatCount = setup.repeatCount;
    engine.packetRepeatTimeout = setup.repeatTimeout;
    engine.setDatData(dat);
    engine.setBinData(bin);
}

WaitClasses waitClasses(const Setup &setup)
{
    return waitClasses(setup.mode, setup.transport, setup.waits, setup.repeatCount,
                       setup.repeatTimeout);
}

// Runs the event loop until done() holds, for at most timeoutMs. Unlike
// QTest::qWait, which sleeps between rounds of events, this lets the engine's
// timer fire on time.
bool runUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.hasExpired(timeoutMs))
            loop.quit();
    });
    poll.start();
    if (!done())
        loop.exec();
    return done();
}

// The run is over once the single-shot timer has fired without being
// started again: no tick is pending.
bool runIsOver(const ZavoltUpdate &engine)
{
    return !Access::packetTimer(engine)->isActive();
}

} // namespace

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void timeline_data();
    void timeline();
    void endlessRoundsUntilClientCleared_data();
    void endlessRoundsUntilClientCleared();
    void runEndsSilently_data();
    void runEndsSilently();
    void startDuringRunBeginsAgain_data();
    void startDuringRunBeginsAgain();
    void timingChangesDuringRun();
    void startAfterFinishedRunSendsAllRounds();
    void clientClearedDuringResend();
    void startWithoutPackets_data();
    void startWithoutPackets();
    void skipListParsing_data();
    void skipListParsing();
    void destructionReleasesTimer();
    void writePackageWritesNothing();
    void metaObject();
    void serialEndToEnd();

private:
    const QByteArray key = randomBytes(CipherKey::keySize);
    const QByteArray iv = randomBytes(CipherKey::ivSize);
    const PacketDecoder decoder{key, iv};
};

void TestEngine::initTestCase()
{
    QVERIFY(CipherKey::configure(key, iv));
    // OpenSSL sets itself up on first use, which takes tens of milliseconds
    // under AddressSanitizer; done here, it stays out of the first timed gap,
    // where the decoder would otherwise stretch the first tick.
    QVERIFY(!ReferenceCipher::decryptCbc(key, iv, QByteArray(16, 0)).isNull());
}

void TestEngine::cleanupTestCase()
{
    CipherKey::clear();
}

void TestEngine::timeline_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("transport");
    QTest::addColumn<int>("binSize");
    QTest::addColumn<Waits>("waits");
    QTest::addColumn<int>("rounds");
    QTest::addColumn<int>("repeatCount");
    QTest::addColumn<int>("repeatTimeout");
    QTest::addColumn<bool>("skipEnabled");
    QTest::addColumn<QString>("skipList");
    QTest::addColumn<QString>("expected");

    // Waits that a row never uses are set far from the others.
    const int unused = 1000;
    const QString none;

    QTest::newRow("COM direct, 1300 bytes")
            << 1 << 1 << 1300 << Waits{unused, 250, 120, 40} << 1 << 0 << 10 << false << none
            << "C5 ~short P1 S2 ~init P2 S3 ~first P3 S4 ~generic P4 S5 ~generic F";
    QTest::newRow("COM broadcast, 1300 bytes, one repeat")
            << 0 << 1 << 1300 << Waits{250, 150, 100, 40} << 1 << 1 << 10 << false << none
            << "C5 ~short P0 ~short P0 S1 ~enter P1 ~short P1 S2 ~init P2 ~short P2 ~short P0 "
               "~short P1 S3 ~first P3 ~short P3 S4 ~generic P4 ~short P4 S5 ~generic F";
    QTest::newRow("UDP broadcast, one repeat")
            << 0 << 0 << 1 << Waits{210, 110, 90, unused} << 1 << 1 << 10 << false << none
            << "C3 ~short P0 ~short P0 S1 ~enter P1 ~short P1 S2 ~init P2 ~short P2 ~short P0 "
               "~short P1 S3 ~first F";
    QTest::newRow("direct on UDP frames sends the enter packet, no repeats")
            << 1 << 0 << 1 << Waits{220, 120, 80, unused} << 1 << 2 << 10 << false << none
            << "C3 ~short P0 S1 ~enter P1 S2 ~init P2 S3 ~first F";
    QTest::newRow("another transport sends nothing")
            << 1 << 2 << 1 << Waits{200, 100, 50, unused} << 1 << 0 << 10 << false << none
            << "C3 ~short S1 ~enter S2 ~init S3 ~first F";
    QTest::newRow("COM direct ignores repeats")
            << 1 << 1 << 1 << Waits{unused, 100, 40, unused} << 1 << 3 << 10 << false << none
            << "C3 ~short P1 S2 ~init P2 S3 ~first F";
    QTest::newRow("COM direct, skipped init packet still waits")
            << 1 << 1 << 1 << Waits{unused, 100, 40, unused} << 1 << 0 << 10 << true << "1"
            << "C3 ~short S2 ~init P2 S3 ~first F";
    QTest::newRow("COM direct, skip list disabled")
            << 1 << 1 << 1 << Waits{unused, 100, 40, unused} << 1 << 0 << 10 << false << "1"
            << "C3 ~short P1 S2 ~init P2 S3 ~first F";
    QTest::newRow("COM broadcast, skipped init packet still re-sent")
            << 0 << 1 << 1 << Waits{200, 100, 80, unused} << 1 << 0 << 10 << true << "1, x ,0x2"
            << "C3 ~short P0 S1 ~enter S2 ~init P2 ~short P0 ~short P1 S3 ~first F";
    // The skipped enter packet spends its three ticks, 40 ms apart, without
    // sending anything; its wait follows as usual.
    QTest::newRow("skipped packet keeps its repeats")
            << 0 << 1 << 0 << Waits{200, 130, unused, unused} << 1 << 2 << 40 << true << "0"
            << "C2 ~skipped S1 ~enter P1 ~repeat P1 ~repeat P1 S2 ~init F";
    // 25 - 20 is below the floor of 10 ms, so a missing floor shows as no
    // wait at all; the unused generic wait of 25 ms would show a wait that was
    // not shortened.
    QTest::newRow("COM broadcast, re-send wait floor")
            << 0 << 1 << 1 << Waits{200, 100, 25, 25} << 1 << 0 << 10 << false << none
            << "C3 ~short P0 S1 ~enter P1 S2 ~init P2 ~short P0 ~short P1 S3 ~short F";
    QTest::newRow("two rounds") << 1 << 1 << 1 << Waits{unused, 100, 40, unused} << 2 << 0 << 10
                                << false << none
                                << "C3 ~short P1 S2 ~init P2 S3 ~first P1 S2 ~init P2 S3 ~first F";
    QTest::newRow("COM direct, 8 x 512 bytes")
            << 1 << 1 << 8 * 512 << Waits{unused, 150, 80, 40} << 1 << 0 << 10 << false << none
            << "C10 ~short P1 S2 ~init P2 S3 ~first P3 S4 ~generic P4 S5 ~generic P5 S6 "
               "~generic P6 S7 ~generic P7 S8 ~generic P8 S9 ~generic P9 S10 ~generic F";
    QTest::newRow("COM direct, 8 x 512 + 1 bytes")
            << 1 << 1 << 8 * 512 + 1 << Waits{unused, 150, 80, 40} << 1 << 0 << 10 << false << none
            << "C11 ~short P1 S2 ~init P2 S3 ~first P3 S4 ~generic P4 S5 ~generic P5 S6 "
               "~generic P6 S7 ~generic P7 S8 ~generic P8 S9 ~generic P9 S10 ~generic P10 "
               "S11 ~first F";
    QTest::newRow("COM broadcast, re-sends after block 8")
            << 0 << 1 << 8 * 512 + 1 << Waits{200, 150, 100, 40} << 1 << 0 << 10 << false << none
            << "C11 ~short P0 S1 ~enter P1 S2 ~init P2 ~short P0 ~short P1 S3 ~first P3 S4 "
               "~generic P4 S5 ~generic P5 S6 ~generic P6 S7 ~generic P7 S8 ~generic P8 S9 "
               "~generic P9 S10 ~generic P10 ~short P0 ~short P1 S11 ~first F";
}

void TestEngine::timeline()
{
    QFETCH(int, mode);
    QFETCH(int, transport);
    QFETCH(int, binSize);
    QFETCH(Waits, waits);
    QFETCH(int, rounds);
    QFETCH(int, repeatCount);
    QFETCH(int, repeatTimeout);
    QFETCH(bool, skipEnabled);
    QFETCH(QString, skipList);
    QFETCH(QString, expected);

    const Setup setup{mode, transport, binSize, waits, rounds, repeatCount, repeatTimeout};
    const QByteArray dat = randomBytes(200);
    const QByteArray bin = randomBytes(binSize);
    ZavoltUpdate engine(mode, transport);
    configure(engine, setup, dat, bin);
    engine.setSkipPackets(skipEnabled, skipList);
    QVERIFY(engine.prepare());

    RecordingClient client;
    RunLog log(&engine, &client, &decoder);
    engine.client = &client;
    QVERIFY(engine.start());
    QVERIFY(runUntil([&] { return log.finished; }));

    WaitClasses classes = waitClasses(setup);
    // A skipped first packet spends the first tick and its repeats unseen, so
    // they make up one gap.
    if (skipEnabled && repeatCount > 0)
        classes.insert(QStringLiteral("skipped"), 10 + repeatCount * repeatTimeout);
    QCOMPARE(log.timeline(classes), expected);
    QVERIFY2(log.packetErrors.isEmpty(), qPrintable(log.packetErrors.join(QStringLiteral("; "))));

    const bool initSent = std::any_of(log.packets.cbegin(), log.packets.cend(),
                                      [](const DecodedPacket &p) { return p.packetIndex() == 1; });
    if (initSent) {
        const Reassembly assembled = PacketDecoder::reassemble(log.packets);
        QVERIFY2(assembled.isValid(), qPrintable(assembled.errors.join(QStringLiteral("; "))));
        QCOMPARE(assembled.dat, dat);
        QCOMPARE(assembled.bin, bin);
    }

    // Nothing follows the end of the run.
    QVERIFY(!Access::packetTimer(engine)->isActive());
}

void TestEngine::endlessRoundsUntilClientCleared_data()
{
    QTest::addColumn<int>("rounds");
    QTest::newRow("0 rounds") << 0;
    QTest::newRow("-1 rounds") << -1;
}

void TestEngine::endlessRoundsUntilClientCleared()
{
    QFETCH(int, rounds);

    const Setup setup{1, 1, 0, Waits{1000, 40, 1000, 1000}, rounds};
    ZavoltUpdate engine(1, 1);
    configure(engine, setup, randomBytes(10), QByteArray());
    QVERIFY(engine.prepare());

    RecordingClient client;
    RunLog log(&engine, &client, &decoder);
    log.onPacket = [&](const DecodedPacket &) {
        if (log.packets.size() == 5)
            engine.client = nullptr;
    };
    engine.client = &client;
    QVERIFY(engine.start());
    QVERIFY(runUntil([&] { return log.packets.size() == 5; }));
    QVERIFY(runUntil([&] { return runIsOver(engine); }));
    QCOMPARE(log.timeline(waitClasses(setup)),
             QStringLiteral("C2 ~short P1 S2 ~init P1 S2 ~init P1 S2 ~init P1 S2 ~init P1 S2"));
}

void TestEngine::runEndsSilently_data()
{
    QTest::addColumn<bool>("byStop");
    QTest::newRow("client cleared") << false;
    QTest::newRow("stop") << true;
}

void TestEngine::runEndsSilently()
{
    QFETCH(bool, byStop);

    const Setup setup{1, 1, 513, Waits{1000, 100, 40, 200}};
    const QByteArray bin = randomBytes(513);
    ZavoltUpdate engine(1, 1);
    configure(engine, setup, randomBytes(10), bin);
    QVERIFY(engine.prepare());

    RecordingClient client;
    RunLog log(&engine, &client, &decoder);
    // Ends the run while the wait after P2 is pending.
    connect(&engine, &ZavoltUpdate::SetProgress, &engine, [&](int packetNumber) {
        if (packetNumber != 3)
            return;
        if (byStop)
            QTimer::singleShot(0, &engine, [&] { engine.stop(); });
        else
            engine.client = nullptr;
    });
    engine.client = &client;
    QVERIFY(engine.start());
    QVERIFY(runUntil([&] { return log.packets.size() == 2; }));
    QVERIFY(runUntil([&] { return runIsOver(engine); }));
    QCOMPARE(log.timeline(waitClasses(setup)), QStringLiteral("C4 ~short P1 S2 ~init P2 S3"));

    // A new start begins again with the first packet of a round.
    QObject::disconnect(&engine, &ZavoltUpdate::SetProgress, &engine, nullptr);
    log.clear();
    engine.client = &client;
    QVERIFY(engine.start());
    QVERIFY(runUntil([&] { return log.finished; }));
    QCOMPARE(log.timeline(waitClasses(setup)),
             QStringLiteral("C4 ~short P1 S2 ~init P2 S3 ~first P3 S4 ~generic F"));
}

void TestEngine::startDuringRunBeginsAgain_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("repeatCount");
    QTest::addColumn<int>("restartAfter"); // packets received
    QTest::addColumn<QString>("expected");

    QTest::newRow("COM direct, in a wait")
            << 1 << 0 << 2
            << "C4 ~short P1 S2 ~init P2 S3 C4 ~short P1 S2 ~init P2 S3 ~first P3 S4 ~generic F";
    // Restarted between the copies of the enter packet: the new run sends
    // all three copies again.
    QTest::newRow("COM broadcast, between copies")
            << 0 << 2 << 1
            << "C4 ~short P0 C4 ~short P0 ~repeat P0 ~repeat P0 S1 ~enter P1 ~repeat P1 ~repeat "
               "P1 S2 ~init P2 ~repeat P2 ~repeat P2 ~short P0 ~short P1 S3 ~first P3 ~repeat P3 "
               "~repeat P3 S4 ~generic F";
}

void TestEngine::startDuringRunBeginsAgain()
{
    QFETCH(int, mode);
    QFETCH(int, repeatCount);
    QFETCH(int, restartAfter);
    QFETCH(QString, expected);

    const Setup setup{mode, 1, 513, Waits{150, 100, 70, 60}, 1, repeatCount, 20};
    ZavoltUpdate engine(mode, 1);
    configure(engine, setup, randomBytes(10), randomBytes(513));
    QVERIFY(engine.prepare());

    RecordingClient client;
    RunLog log(&engine, &client, &decoder);
    bool restarted = false;
    log.onPacket = [&](const DecodedPacket &) {
        if (log.packets.size() == restartAfter && !restarted) {
            restarted = true;
            QTimer::singleShot(0, &engine, [&] { QVERIFY(engine.start()); });
        }
    };
    engine.client = &client;
    QVERIFY(engine.start());
    QVERIFY(runUntil([&] { return log.finished; }));
    QCOMPARE(log.timeline(waitClasses(setup)), expected);
}

// The window may change the waits and the round count while a run goes on;
// each tick uses what is set then. The second round of a broadcast run
// begins with the enter packet again.
void TestEngine::timingChangesDuringRun()
{
    const Setup setup{0, 1, 513, Waits{100, 40, 80, 45}, 0};
    ZavoltUpdate engine(0, 1);
    configure(engine, setup, randomBytes(10), randomBytes(513));
    QVERIFY(engine.prepare());

    RecordingClient client;
    RunLog log(&engine, &client, &decoder);
    // After the init packet of the first round, once its wait is chosen.
    connect(&engine, &ZavoltUpdate::SetProgress, &engine, [&](int packetNumber) {
        if (packetNumber == 2 && engine.transferRounds == 0) {
            engine.enterPacketTimeout = 70;
            engine.initPacketTimeout = 20;
            engine.firstPacketTimeout = 50;
            engine.genericPacketTimeout = 25;
            engine.transferRounds = 2;
        }
    });
    engine.client = &client;
    QVERIFY(engine.start());
    QVERIFY(runUntil([&] { return log.finished; }, 3000));
    // On mode 0 the first-packet wait is 20 ms shorter after the re-sends.
    const WaitClasses classes{{QStringLiteral("now"), 0},     {QStringLiteral("short"), 10},
                              {QStringLiteral("enter"), 100}, {QStringLiteral("init"), 40},
                              {QStringLiteral("first"), 60},  {QStringLiteral("generic"), 45},
                              {QStringLiteral("enter2"), 70}, {QStringLiteral("init2"), 20},
                              {QStringLiteral("first2"), 30}, {QStringLiteral("generic2"), 25}};
    QCOMPARE(log.timeline(classes),
             QStringLiteral("C4 ~short P0 S1 ~enter P1 S2 ~init P2 ~short P0 ~short P1 S3 ~first2 "
                            "P3 S4 ~generic2 P0 S1 ~enter2 P1 S2 ~init2 P2 ~short P0 ~short P1 S3 "
                            "~first2 P3 S4 ~generic2 F"));
}

void TestEngine::startAfterFinishedRunSendsAllRounds()
{
    const Setup setup{1, 1, 1, Waits{1000, 100, 40, 1000}, 2};
    ZavoltUpdate engine(1, 1);
    configure(engine, setup, randomBytes(10), randomBytes(1));
    QVERIFY(engine.prepare());

    RecordingClient client;
    RunLog log(&engine, &client, &decoder);
    const QString twoRounds
            = QStringLiteral("C3 ~short P1 S2 ~init P2 S3 ~first P1 S2 ~init P2 S3 ~first F");
    for (int run = 0; run < 2; ++run) {
        log.clear();
        engine.client = &client;
        QVERIFY(engine.start());
        QVERIFY(runUntil([&] { return log.finished; }));
        QCOMPARE(log.timeline(waitClasses(setup)), twoRounds);
    }
}

// The owner may detach the client from inside a transmission (an error
// handler, for instance); the re-sends of the same tick must not use it.
void TestEngine::clientClearedDuringResend()
{
    const Setup setup{0, 1, 1, Waits{200, 100, 80, 1000}};
    ZavoltUpdate engine(0, 1);
    configure(engine, setup, randomBytes(10), randomBytes(1));
    QVERIFY(engine.prepare());

    RecordingClient client;
    RunLog log(&engine, &client, &decoder);
    log.onPacket = [&](const DecodedPacket &packet) {
        if (packet.packetIndex() == 2)
            engine.client = nullptr;
    };
    engine.client = &client;
    QVERIFY(engine.start());
    QVERIFY(runUntil([&] { return log.packets.size() == 3; }));
    QVERIFY(runUntil([&] { return runIsOver(engine); }));
    QCOMPARE(log.timeline(waitClasses(setup)),
             QStringLiteral("C3 ~short P0 S1 ~enter P1 S2 ~init P2 ~short ~short S3"));
}

void TestEngine::startWithoutPackets_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<bool>("started");
    QTest::newRow("UDP frames") << 0 << false;
    QTest::newRow("serial records") << 1 << false;
    QTest::newRow("another transport") << 2 << true;
}

void TestEngine::startWithoutPackets()
{
    QFETCH(int, transport);
    QFETCH(bool, started);

    ZavoltUpdate engine(0, transport);
    RecordingClient client;
    RunLog log(&engine, &client, &decoder);
    engine.client = &client;
    QCOMPARE(engine.start(), started);
    // The timer exists from the first start on, whatever it answered.
    QVERIFY(Access::packetTimer(engine));
    // Without packets a started run ends at its first tick.
    QVERIFY(runUntil([&] { return runIsOver(engine); }));
    QCOMPARE(log.timeline(WaitClasses{{QStringLiteral("now"), 0}}),
             started ? QStringLiteral("C0") : QString());
}

void TestEngine::skipListParsing_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("mixed parts") << true << "3, 5,,x,7" << QList<int>{3, 5, 7};
    QTest::newRow("disabled list is still held") << false << "2,2, 9 " << QList<int>{2, 9};
    QTest::newRow("empty") << true << "" << QList<int>{};
    QTest::newRow("not base 10") << true << "0x10,1e2,-4" << QList<int>{-4};
}

void TestEngine::skipListParsing()
{
    QFETCH(bool, enabled);
    QFETCH(QString, list);
    QFETCH(QList<int>, expected);

    ZavoltUpdate engine(1, 1);
    engine.setSkipPackets(true, QStringLiteral("11,12"));
    engine.setSkipPackets(enabled, list);
    QCOMPARE(Access::skipEnabled(engine), enabled);
    QList<int> actual = Access::skipPackets(engine).values();
    std::sort(actual.begin(), actual.end());
    QCOMPARE(actual, expected);
}

void TestEngine::destructionReleasesTimer()
{
    RecordingClient client;
    auto engine = std::make_unique<ZavoltUpdate>(1, 1);
    engine->setBinData(randomBytes(600));
    engine->initPacketTimeout = 50;
    QVERIFY(engine->prepare());
    engine->client = &client;
    QVERIFY(engine->start());
    QVERIFY(runUntil([&] { return client.transmissions().size() == 1; }));

    const QPointer<QTimer> timer = Access::packetTimer(*engine);
    QVERIFY(timer);
    QCOMPARE(timer->timerType(), Qt::CoarseTimer);
    QVERIFY(timer->isSingleShot());
    QVERIFY(timer->isActive());
    engine.reset();

    // The timer goes with the next round of deferred deletions and never
    // fires into the destroyed engine.
    QVERIFY(timer);
    QVERIFY(!timer->isActive());
    QTRY_VERIFY(!timer);
    QTest::qWait(100);
    QCOMPARE(client.transmissions().size(), 1);
}

void TestEngine::writePackageWritesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("update.zup"));
    ZavoltUpdate engine(1, 1);
    QVERIFY(engine.prepare());
    QVERIFY(!engine.writePackage(path));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestEngine::metaObject()
{
    const QMetaObject &meta = ZavoltUpdate::staticMetaObject;
    QCOMPARE(meta.className(), "ZavoltUpdate");
    QCOMPARE(meta.superClass(), &QObject::staticMetaObject);
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    QCOMPARE(meta.enumeratorCount(), meta.enumeratorOffset());
    QCOMPARE(meta.classInfoCount(), meta.classInfoOffset());

    struct Method
    {
        QByteArray signature;
        QMetaMethod::MethodType type;
        QMetaMethod::Access access;
        QList<QByteArray> parameterNames;
    };
    const QList<Method> expected{
            {"SetProgress(int)", QMetaMethod::Signal, QMetaMethod::Public, {"packetNumber"}},
            {"ConfigureProgress(int)", QMetaMethod::Signal, QMetaMethod::Public, {"maxValue"}},
            {"UpdateFinished()", QMetaMethod::Signal, QMetaMethod::Public, {}},
            {"packetTimerTimeout()", QMetaMethod::Slot, QMetaMethod::Private, {}},
    };
    QCOMPARE(meta.methodCount() - meta.methodOffset(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        QCOMPARE(method.methodSignature(), expected[i].signature);
        QCOMPARE(method.methodType(), expected[i].type);
        QCOMPARE(method.access(), expected[i].access);
        QCOMPARE(method.parameterNames(), expected[i].parameterNames);
    }
}

// COM direct through a real serial client into a pseudo-terminal: what
// crossed the line is decoded packet by packet and the BIN put back together.
void TestEngine::serialEndToEnd()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    VXQtLibCore::ASyncSerialClient serial;
    serial.setEndpoint(pty.slavePath(), 115200);
    serial.openMode = 2;
    QVERIFY(serial.open());

    const QByteArray dat = randomBytes(700);
    const QByteArray bin = randomBytes(3 * 512 + 100);
    ZavoltUpdate engine(1, 1);
    configure(engine, Setup{1, 1, bin.size(), Waits{1000, 20, 20, 20}}, dat, bin);
    engine.targetSerial = 0x1234565;
    engine.setTargetInfo("ZV-RM2", "1.0.*", "1.1.0");
    QVERIFY(engine.prepare());
    bool finished = false;
    connect(&engine, &ZavoltUpdate::UpdateFinished, &engine, [&] {
        engine.client = nullptr;
        finished = true;
    });
    engine.client = &serial;
    QVERIFY(engine.start());

    const int expectedBytes = PacketDecoder::initSize + 4 * PacketDecoder::dataSize;
    const QByteArray wire = pty.readUntil(expectedBytes, 10000);
    QCOMPARE(wire.size(), expectedBytes);
    QVERIFY(runUntil([&] { return finished; }));
    QTest::qWait(50);
    QCOMPARE(pty.readAll(), QByteArray());

    QByteArray rest;
    const QList<QByteArray> packets = PacketDecoder::splitStream(wire, &rest);
    QVERIFY(rest.isEmpty());
    QCOMPARE(packets.size(), 5);
    QList<DecodedPacket> decoded;
    for (int i = 0; i < packets.size(); ++i) {
        const DecodedPacket packet = decoder.decodePacket(packets[i]);
        QVERIFY2(packet.isValid(), qPrintable(packet.errors.join(QStringLiteral("; "))));
        QCOMPARE(packet.packetIndex(), i + 1);
        QCOMPARE(packet.targetSerial, 0x1234565);
        QCOMPARE(packet.senderSerial, -1);
        decoded << packet;
    }
    QCOMPARE(decoded[0].hardware, QByteArray("ZV-RM2").leftJustified(12, '\0'));
    const Reassembly assembled = PacketDecoder::reassemble(decoded);
    QVERIFY2(assembled.isValid(), qPrintable(assembled.errors.join(QStringLiteral("; "))));
    QCOMPARE(assembled.dat, dat.left(512));
    QCOMPARE(assembled.bin, bin);
    serial.close();
}

// QThread::msleep sleeps through the C library's nanosleep; defined here, it
// comes first, so that the run log sees each pause of its thread as long as
// the engine asks for it, however long the machine takes.
extern "C" int nanosleep(const timespec *length, timespec *remaining)
{
    using Sleep = int (*)(const timespec *, timespec *);
    static const auto realNanosleep = reinterpret_cast<Sleep>(::dlsym(RTLD_NEXT, "nanosleep"));
    if (RunLog *const log = pauseLog)
        log->addPause(*length);
    return realNanosleep(length, remaining);
}

QTEST_GUILESS_MAIN(TestEngine)
#include "test_engine.moc"
