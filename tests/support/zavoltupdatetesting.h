// The class that ZavoltUpdate names as its friend, for the tests that look at
// its packet store and timer.
#ifndef ZAVOLTUPDATETESTING_H
#define ZAVOLTUPDATETESTING_H

#include "zavoltupdate.h"

#include <QtCore/QByteArray>
#include <QtCore/QSet>

class QTimer;

// Static readers of ZavoltUpdate's private packet store, timer and skip settings; none changes the
// engine.
class ZavoltUpdateTestAccess
{
public:
    static int packetCount(const ZavoltUpdate &engine) { return engine.packetCount; }
    static bool hasRecords(const ZavoltUpdate &engine) { return bool(engine.packetRecords); }
    static bool hasFrames(const ZavoltUpdate &engine) { return bool(engine.udpFrames); }
    // Indexes packetRecords with no null or bounds check, so call only when hasRecords is true and
    // index is in range; copies record.length bytes.
    static QByteArray record(const ZavoltUpdate &engine, int index)
    {
        const auto &record = engine.packetRecords[index];
        return QByteArray(record.bytes, int(record.length));
    }
    // Always copies the fixed udpFrameSize bytes, whatever the frame holds.
    static QByteArray frame(const ZavoltUpdate &engine, int index)
    {
        return QByteArray(engine.udpFrames[index].bytes, ZavoltUpdate::udpFrameSize);
    }
    static QTimer *packetTimer(const ZavoltUpdate &engine) { return engine.packetTimer; }
    static QSet<int> skipPackets(const ZavoltUpdate &engine) { return engine.skipPackets; }
    static bool skipEnabled(const ZavoltUpdate &engine) { return engine.skipEnabled; }
};

#endif // ZAVOLTUPDATETESTING_H
