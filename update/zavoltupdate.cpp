/*
 * Drives a prepared update run: start resets the round and repeat counters and arms a single-shot
 * timer, and each tick of packetTimerTimeout sends at most one stored packet through the borrowed
 * client, then re-arms the timer with the wait that the packet's index calls for. A round that
 * runs past the last packet wraps back to the first packet index, and UpdateFinished comes once
 * transferRounds rounds are done. Progress goes out as ConfigureProgress at start and as
 * SetProgress after each packet. A null client or an empty store makes the next tick return
 * without re-arming, which ends the run.
 */
#include "zavoltupdate.h"

#include "comclient.h"
#include "conversions.h"

#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <algorithm>

namespace {

constexpr int firstTickDelay = 10;
constexpr unsigned long resendPause = 10;
constexpr int minimumWait = 10;
// Data blocks 0, 8, 16, ... get the longer first-packet wait.
constexpr int blocksPerGroup = 8;

} // namespace

ZavoltUpdate::ZavoltUpdate(int mode, int transport, QObject *parent)
    : QObject(parent), mode(mode), transport(transport)
{ }

// The timer has no parent, so the engine disconnects it before handing it to deleteLater; a tick
// still pending cannot then call into the engine being destroyed.
ZavoltUpdate::~ZavoltUpdate()
{
    if (packetTimer) {
        packetTimer->stop();
        disconnect(packetTimer, SIGNAL(timeout()), this, SLOT(packetTimerTimeout()));
        packetTimer->deleteLater();
        packetTimer = nullptr;
    }
}

void ZavoltUpdate::setTargetInfo(const QByteArray &hardware, const QByteArray &softwareFrom,
                                 const QByteArray &softwareTo)
{
    hardwareCode = hardware;
    this->softwareFrom = softwareFrom;
    this->softwareTo = softwareTo;
}

void ZavoltUpdate::setDatData(const QByteArray &data)
{
    datData = data;
}

void ZavoltUpdate::setBinData(const QByteArray &data)
{
    binData = data;
}

void ZavoltUpdate::setSkipPackets(bool enabled, const QString &list)
{
    skipPackets.clear();
    skipEnabled = enabled;
    const QStringList parts = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        bool ok = false;
        const int index = VXQtLibCore::parseInt(part, 10, &ok);
        if (ok)
            skipPackets.insert(index);
    }
}

// Transport 0 builds the records and then the frames around them; every other transport builds
// only the records.
bool ZavoltUpdate::prepare()
{
    return transport == 0 ? buildUdpFrames() : buildRecords();
}

int ZavoltUpdate::firstPacketIndex() const
{
    // COM direct rounds begin with the init packet; the enter packet is only
    // for the broadcast methods.
    return mode == 1 && transport == 1 ? 1 : 0;
}

bool ZavoltUpdate::start()
{
    // The timer is made on the first start and reused by later ones, so a restart keeps one timer
    // and one connection.
    if (!packetTimer) {
        packetTimer = new QTimer;
        connect(packetTimer, SIGNAL(timeout()), this, SLOT(packetTimerTimeout()));
    }

    // Transport 0 needs both records and frames, and transport 1 needs the records; any other
    // transport counts as prepared.
    const bool prepared
            = transport == 0 ? udpFrames && packetRecords : transport != 1 || packetRecords;
    if (!prepared)
        return false;

    roundsDone = 0;
    repeatsDone = 0;
    packetIndex = firstPacketIndex();
    emit ConfigureProgress(packetCount);

    // The first tick comes 10 ms after start; every later interval is set by the tick itself.
    packetTimer->setSingleShot(true);
    packetTimer->setInterval(firstTickDelay);
    packetTimer->start();
    return true;
}

void ZavoltUpdate::stop()
{
    if (packetTimer)
        packetTimer->stop();
}

bool ZavoltUpdate::writePackage(const QString &fileName)
{
    Q_UNUSED(fileName)
    return false;
}

void ZavoltUpdate::sendPacket(int index)
{
    // Read afresh: the owner may have detached the client meanwhile.
    if (!client)
        return;
    if (transport == 0 && udpFrames) {
        client->transmit(QByteArray(udpFrames[index].bytes, udpFrameSize));
    } else if (transport == 1 && packetRecords) {
        const PacketRecord &record = packetRecords[index];
        client->transmit(QByteArray(record.bytes, int(record.length)));
    }
}

void ZavoltUpdate::packetTimerTimeout()
{
    // A null client is how the owner stops a run: the pending tick ends it.
    if (!client || packetCount <= 0)
        return;

    packetTimer->stop();

    // Example: with packetCount 5 and transferRounds 1, ticks send packets 0 to 4; the sixth tick
    // finds index 5, counts the round and finishes without sending.
    if (packetIndex >= packetCount) {
        packetIndex = firstPacketIndex();
        ++roundsDone;
        if (transferRounds > 0 && roundsDone >= transferRounds) {
            emit UpdateFinished();
            return;
        }
    }

    // A skipped packet still takes its repeats and its wait.
    if (!skipEnabled || !skipPackets.contains(packetIndex))
        sendPacket(packetIndex);

    // In every mode but 1, the same packet goes out again packetRepeatCount times,
    // packetRepeatTimeout apart, before the index moves on; with a count of 2 it is sent three
    // times.
    if (mode != 1 && repeatsDone < packetRepeatCount) {
        packetTimer->setInterval(packetRepeatTimeout);
        ++repeatsDone;
        packetTimer->start();
        return;
    }

    int wait;
    if (packetIndex == 0) {
        wait = enterPacketTimeout;
    } else if (packetIndex == 1) {
        wait = initPacketTimeout;
    } else if ((packetIndex - 2) % blocksPerGroup != 0) {
        wait = genericPacketTimeout;
    } else if (mode != 0) {
        wait = firstPacketTimeout;
    } else {
        // Devices that missed the start of the broadcast get the enter and
        // init packets again at every group of blocks.
        QThread::msleep(resendPause);
        sendPacket(0);
        QThread::msleep(resendPause);
        sendPacket(1);
        // Example: a firstPacketTimeout of 160 gives 140 ms here, allowing for the two 10 ms
        // pauses; the wait never drops below 10 ms.
        wait = std::max(minimumWait, firstPacketTimeout - 20);
    }
    packetTimer->setInterval(wait);

    // SetProgress gets the index after the increment, which is the number of packets done in this
    // round.
    repeatsDone = 0;
    ++packetIndex;
    emit SetProgress(packetIndex);
    packetTimer->start();
}
