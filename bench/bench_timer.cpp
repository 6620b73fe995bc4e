// How closely the packet timer keeps its schedule: COM direct runs through a
// serial client into a pseudo-terminal, time-stamped at every SetProgress (one
// per packet sent) and at UpdateFinished, compared with the configured waits.

#include "cipherkey.h"
#include "ptypair.h"
#include "serialclient.h"
#include "zavoltupdate.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtCore/QVector>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The engine's fixed delay from start() to its first tick.
constexpr int firstTickMs = 10;
constexpr int blocksPerGroup = 8;
// A coarse timer may fire this much of its interval early or late.
constexpr double coarseAllowance = 0.05;
constexpr double totalTolerance = 0.05;
constexpr int drainIntervalMs = 25;

struct Waits
{
    int init;
    int first;
    int generic;

    // The wait the engine chooses after packet index on COM direct.
    int after(int index) const
    {
        if (index == 1)
            return init;
        return (index - 2) % blocksPerGroup == 0 ? first : generic;
    }
};

struct Gap
{
    double ms;
    int waitMs;
};

struct Run
{
    double totalMs = 0;
    qint64 bytesArrived = 0;
    QVector<Gap> gaps;
};

int optionValue(const QCommandLineParser &parser, const QString &name)
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < 0)
        qFatal("--%s needs a whole number of 0 or more", qPrintable(name));
    return value;
}

Run runOnce(VXQtLibCore::ComClient *client, PtyPair *pty, const QByteArray &bin, const Waits &waits,
            int scheduleMs)
{
    ZavoltUpdate engine(1, 1);
    engine.initPacketTimeout = waits.init;
    engine.firstPacketTimeout = waits.first;
    engine.genericPacketTimeout = waits.generic;
    engine.transferRounds = 1;
    engine.setDatData(QByteArray(ZavoltUpdate::blockSize, 'd'));
    engine.setBinData(bin);
    if (!engine.prepare())
        qFatal("prepare() failed");

    Run run;
    QVector<qint64> stamps;
    QElapsedTimer clock;
    QEventLoop loop;
    // Connected after prepare(), which reports its own progress while building.
    // The slot runs inside the tick, before the next wait starts, so it only
    // takes the time stamp.
    QObject::connect(&engine, &ZavoltUpdate::SetProgress,
                     [&](int) { stamps.append(clock.nsecsElapsed()); });
    // Keep the far end drained between the ticks, so the terminal's buffer
    // never holds up the client's writes.
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&] { run.bytesArrived += pty->readAll().size(); });
    drain.start(drainIntervalMs);
    QObject::connect(&engine, &ZavoltUpdate::UpdateFinished, [&] {
        stamps.append(clock.nsecsElapsed());
        loop.quit();
    });
    // A run that never finishes must not hang the benchmark.
    QTimer::singleShot(10 * scheduleMs + 5000, &loop, &QEventLoop::quit);

    engine.client = client;
    clock.start();
    if (!engine.start())
        qFatal("start() failed");
    loop.exec();
    engine.client = nullptr;
    drain.stop();

    const int packetsSent
            = (bin.size() + ZavoltUpdate::blockSize - 1) / ZavoltUpdate::blockSize + 1;
    if (stamps.size() != packetsSent + 1)
        qFatal("the run ended after %d of %d time stamps", int(stamps.size()), packetsSent + 1);

    const qint64 expectedBytes
            = ZavoltUpdate::initPacketSize + qint64(packetsSent - 1) * ZavoltUpdate::dataPacketSize;
    run.bytesArrived += pty->readUntil(int(expectedBytes - run.bytesArrived), 2000).size();

    run.totalMs = stamps.last() / 1e6;
    run.gaps.append({stamps.first() / 1e6, firstTickMs});
    // stamps[j] follows the send of packet index j + 1.
    for (int j = 1; j < stamps.size(); ++j)
        run.gaps.append({(stamps[j] - stamps[j - 1]) / 1e6, waits.after(j)});
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("Packet timer schedule of a COM direct run into a pseudo-terminal."));
    parser.addHelpOption();
    parser.addOptions({
            {QStringLiteral("blocks"), QStringLiteral("BIN blocks of 512 bytes."),
             QStringLiteral("n"), QStringLiteral("64")},
            {QStringLiteral("init"), QStringLiteral("Wait after the init packet, ms."),
             QStringLiteral("ms"), QStringLiteral("10")},
            {QStringLiteral("first"), QStringLiteral("Wait after blocks 0, 8, 16, ..., ms."),
             QStringLiteral("ms"), QStringLiteral("10")},
            {QStringLiteral("generic"), QStringLiteral("Wait after the other blocks, ms."),
             QStringLiteral("ms"), QStringLiteral("10")},
            {QStringLiteral("runs"), QStringLiteral("Runs of one round each."), QStringLiteral("n"),
             QStringLiteral("3")},
    });
    parser.process(app);
    const int blocks = optionValue(parser, QStringLiteral("blocks"));
    const Waits waits{optionValue(parser, QStringLiteral("init")),
                      optionValue(parser, QStringLiteral("first")),
                      optionValue(parser, QStringLiteral("generic"))};
    const int runs = std::max(1, optionValue(parser, QStringLiteral("runs")));

    const QByteArray key(CipherKey::keySize, 'k');
    const QByteArray iv(CipherKey::ivSize, 'v');
    if (!CipherKey::configure(key, iv))
        qFatal("cannot configure the benchmark key");

    PtyPair pty;
    if (!pty.isValid())
        qFatal("no pseudo-terminal: %s", qPrintable(pty.errorString()));
    VXQtLibCore::ASyncSerialClient client;
    client.setEndpoint(pty.slavePath(), 115200);
    if (!client.open())
        qFatal("cannot open %s", qPrintable(pty.slavePath()));

    const QByteArray bin(blocks * ZavoltUpdate::blockSize, 'b');
    // The schedule's lower bound: the first tick, then the wait after every
    // packet sent (init packet and data packets; COM direct has no enter packet).
    int scheduleMs = firstTickMs;
    for (int index = 1; index <= blocks + 1; ++index)
        scheduleMs += waits.after(index);
    const qint64 expectedBytes
            = ZavoltUpdate::initPacketSize + qint64(blocks) * ZavoltUpdate::dataPacketSize;

    std::printf("COM direct, %d blocks (%d packets sent), waits %d/%d/%d ms "
                "(init/first/generic), 1 round each, runs: %d\n",
                blocks, blocks + 1, waits.init, waits.first, waits.generic, runs);
    std::printf("Time stamps: SetProgress after each packet and UpdateFinished, from start()\n");

    QVector<Gap> gaps;
    double worstTotalDeviation = 0;
    bool allBytes = true;
    for (int r = 0; r < runs; ++r) {
        const Run run = runOnce(&client, &pty, bin, waits, scheduleMs);
        const double deviation = run.totalMs / scheduleMs - 1;
        if (std::abs(deviation) > std::abs(worstTotalDeviation))
            worstTotalDeviation = deviation;
        allBytes = allBytes && run.bytesArrived == expectedBytes;
        std::printf("  run %d: total %.2f ms against a schedule of %d ms (%+.2f%%), %lld of %lld "
                    "bytes at the far end\n",
                    r + 1, run.totalMs, scheduleMs, 100 * deviation, run.bytesArrived,
                    expectedBytes);
        gaps += run.gaps;
    }

    // Deviations are taken from each gap's own wait, so mixed waits compare.
    QVector<double> deviations;
    for (const Gap &gap : gaps)
        deviations.append(gap.ms - gap.waitMs);
    std::sort(deviations.begin(), deviations.end());
    const double largest = std::abs(deviations.first()) > std::abs(deviations.last())
            ? deviations.first()
            : deviations.last();
    const auto byMargin = [](const Gap &a, const Gap &b) {
        return a.ms - (1 - coarseAllowance) * a.waitMs < b.ms - (1 - coarseAllowance) * b.waitMs;
    };
    const Gap closest = *std::min_element(gaps.cbegin(), gaps.cend(), byMargin);
    const double bound = (1 - coarseAllowance) * closest.waitMs;

    std::printf("Gaps (%d) against their waits: median %+.3f ms, largest deviation %+.3f ms "
                "(from %+.3f to %+.3f ms)\n",
                int(gaps.size()), deviations.at(deviations.size() / 2), largest, deviations.first(),
                deviations.last());
    std::printf("Targets (reported, never enforced):\n");
    std::printf("  total within %.0f%% of the schedule: worst %+.2f%%  %s\n", 100 * totalTolerance,
                100 * worstTotalDeviation,
                std::abs(worstTotalDeviation) <= totalTolerance ? "ok" : "MISSED");
    std::printf("  no gap shorter than its wait less %.0f%%: closest %.3f ms against %.3f ms  %s\n",
                100 * coarseAllowance, closest.ms, bound, closest.ms >= bound ? "ok" : "MISSED");
    if (!allBytes)
        std::printf("  note: not every byte reached the far end\n");
    return 0;
}
