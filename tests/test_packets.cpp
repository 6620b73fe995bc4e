// Packet and UDP frame building, checked by an independent decoder.

#include "cipherkey.h"
#include "packetdecoder.h"
#include "testdata.h"
#include "zavoltupdate.h"
#include "zavoltupdatetesting.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <sys/resource.h>

using Access = ZavoltUpdateTestAccess;

namespace {

// Every emission of the two progress signals, in order: "C5" for
// ConfigureProgress(5), "S1" for SetProgress(1).
class ProgressLog : public QObject
{
public:
    // The lambdas take this log as their context, so they disconnect when the log is destroyed.
    // Entries keep the exact order of emission, which progressWhileBuilding compares in full.
    explicit ProgressLog(ZavoltUpdate *engine)
    {
        connect(engine, &ZavoltUpdate::ConfigureProgress, this,
                [this](int value) { entries << QStringLiteral("C%1").arg(value); });
        connect(engine, &ZavoltUpdate::SetProgress, this,
                [this](int value) { entries << QStringLiteral("S%1").arg(value); });
    }
    QStringList entries;
};

// Lists S<from> through S<to>, both ends included. For example, progressRun(1, 3) gives S1, S2,
// S3, and a range with from greater than to gives an empty list.
QStringList progressRun(int from, int to)
{
    QStringList entries;
    for (int i = from; i <= to; ++i)
        entries << QStringLiteral("S%1").arg(i);
    return entries;
}

// Recomputes sum16 and xor8 after a test has changed a packet, so that only
// the change itself is left for the decoder to find.
void refinish(QByteArray &packet)
{
    // The sum starts at 0x4242 and covers offset 4 up to, but not including, the last three bytes.
    // The quint16 cast wraps it modulo 65536. In a 73-byte enter packet it adds offsets 4..69 and
    // lands little-endian at 70–71, which is where the "enter sum16" row flips a bit.
    quint16 sum = 0x4242;
    for (int i = 4; i < packet.size() - 3; ++i)
        sum = quint16(sum + quint8(packet[i]));
    qToLittleEndian<quint16>(sum, packet.data() + packet.size() - 3);
    // The XOR runs over every byte except the last one, and that includes the sum just written.
    // The sum therefore has to be stored first, or the XOR would cover stale bytes.
    quint8 xorAll = 0;
    for (int i = 0; i < packet.size() - 1; ++i)
        xorAll ^= quint8(packet[i]);
    packet[packet.size() - 1] = char(xorAll);
}

// VmSize is given in kB. For a line "VmSize:   123456 kB", mid(7) and trimmed leave "123456 kB",
// the first word parses to 123456, and the result is 126418944 bytes. It returns -1 when the file
// cannot be opened or has no such line; an unparsable number gives 0.
qint64 virtualMemorySize()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Lowers the address-space limit for its lifetime.
class AddressSpaceLimit
{
public:
    // Only the soft limit is lowered and the hard limit stays as saved, so the destructor can
    // raise it back. If getrlimit or setrlimit fails, active stays false and the destructor leaves
    // the limits alone.
    explicit AddressSpaceLimit(qint64 bytes)
    {
        active = getrlimit(RLIMIT_AS, &saved) == 0;
        if (!active)
            return;
        rlimit lowered = saved;
        lowered.rlim_cur = rlim_t(bytes);
        active = setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressSpaceLimit()
    {
        if (active)
            setrlimit(RLIMIT_AS, &saved);
    }
    bool isActive() const { return active; }

private:
    // Zero-initialised so that an object whose getrlimit failed holds no garbage, though it is
    // never restored from then.
    rlimit saved{};
    bool active = false;
};

} // namespace

class TestPackets : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();

    void decoderRejectsFaults_data();
    void decoderRejectsFaults();
    void packets_data();
    void packets();
    void udpFrameWrapsEveryPacket();
    void waitShortening_data();
    void waitShortening();
    void sessionIdsNeverRepeat();
    void progressWhileBuilding_data();
    void progressWhileBuilding();
    void noKeyBuildsNothing_data();
    void noKeyBuildsNothing();
    void unallocatableStoreFails_data();
    void unallocatableStoreFails();

private:
    // Shared by packets and udpFrameWrapsEveryPacket. It decodes each record in order, checks
    // every field against the inputs, then reassembles the whole set and compares it with the DAT
    // and BIN.
    void checkPackets(const ZavoltUpdate &engine, const QByteArray &dat, const QByteArray &bin,
                      const QByteArray &hardware, const QByteArray &from, const QByteArray &to,
                      qint32 target, qint32 sender);

    // The key and iv are declared before the decoder, so they are initialised first and the
    // decoder gets the same random values that init hands to CipherKey.
    const QByteArray key = randomBytes(CipherKey::keySize);
    const QByteArray iv = randomBytes(CipherKey::ivSize);
    const PacketDecoder decoder{key, iv};
};

// QtTest runs init before each test function. Configuring again here restores the global key after
// noKeyBuildsNothing clears it.
void TestPackets::init()
{
    QVERIFY(CipherKey::configure(key, iv));
}

void TestPackets::cleanupTestCase()
{
    CipherKey::clear();
}

// The decoder is the oracle of every other test here: it must notice a fault
// in any field, also where the packet checks still add up.
void TestPackets::decoderRejectsFaults_data()
{
    // packetIndex picks the record, offset picks the byte whose lowest bit is flipped, and
    // refinished says whether the checks are recomputed afterwards.
    QTest::addColumn<int>("packetIndex");
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("refinished");

    QTest::newRow("enter start byte") << 0 << 0 << true;
    QTest::newRow("enter length") << 0 << 2 << true;
    QTest::newRow("enter tag") << 0 << 6 << true;
    QTest::newRow("enter 0x21") << 0 << 8 << true;
    QTest::newRow("enter 0x08") << 0 << 13 << true;
    // Rows that hit a check byte itself are not refinished, because recomputing would undo the
    // flip.
    QTest::newRow("enter sum16") << 0 << 70 << false;
    QTest::newRow("enter xor8") << 0 << 72 << false;
    // Index 1 is the init packet. Index 3 is the second data packet, which holds the last 188 of
    // the 700 BIN bytes.
    QTest::newRow("init DAT length") << 1 << 74 << true;
    QTest::newRow("init CRC") << 1 << 78 << true;
    QTest::newRow("init block") << 1 << 300 << true;
    QTest::newRow("data block length") << 3 << 34 << true;
    QTest::newRow("data CRC") << 3 << 40 << true;
    QTest::newRow("data block") << 3 << 553 << true;
    QTest::newRow("data sum16") << 3 << 555 << false;
}

void TestPackets::decoderRejectsFaults()
{
    QFETCH(int, packetIndex);
    QFETCH(int, offset);
    QFETCH(bool, refinished);

    // 101 DAT bytes: one less in the length field leaves a byte that the
    // decoder takes for padding, and padding must be zero.
    ZavoltUpdate engine(1, 1);
    engine.setDatData(QByteArray(101, 'D'));
    engine.setBinData(randomBytes(700));
    QVERIFY(engine.prepare());
    QByteArray packet = Access::record(engine, packetIndex);
    // Decoding the untouched packet first shows that the failure at the end comes from the flipped
    // bit alone.
    QVERIFY(decoder.decodePacket(packet).isValid());
    packet[offset] = char(packet[offset] ^ 0x01);
    if (refinished)
        refinish(packet);
    QVERIFY(!decoder.decodePacket(packet).isValid());
}

void TestPackets::packets_data()
{
    QTest::addColumn<int>("binSize");
    QTest::addColumn<int>("datSize");
    QTest::addColumn<QByteArray>("hardware");
    QTest::addColumn<QByteArray>("softwareFrom");
    QTest::addColumn<QByteArray>("softwareTo");
    QTest::addColumn<qint32>("target");
    QTest::addColumn<qint32>("sender");

    const QByteArray hw("ZV-RM2");
    const QByteArray from("1.2.*");
    const QByteArray to("1.3.0");
    // An empty BIN gives zero blocks, so only the enter and init packets exist. With 513 bytes the
    // second block carries a single byte. A sender of -1 and, in the last row, a target of -1 run
    // through unchanged.
    QTest::newRow("empty BIN") << 0 << 100 << hw << from << to << 0x1234565 << -1;
    QTest::newRow("one whole block") << 512 << 100 << hw << from << to << 0x1234565 << -1;
    QTest::newRow("one byte into a second block")
            << 513 << 100 << hw << from << to << 0x1234565 << -1;
    QTest::newRow("1300 bytes") << 1300 << 100 << hw << from << to << 0x1234565 << 0x0abcdef3;
    QTest::newRow("8 x 512 + 1") << 8 * 512 + 1 << 512 << hw << from << to << 0x1234565 << -1;
    // A firmware image of real size: block numbers past 255 and remaining
    // counts past 65535 need all 32 bits of their fields.
    QTest::newRow("140000 bytes, 274 blocks")
            << 140000 << 512 << hw << from << to << 0x1234565 << -1;
    QTest::newRow("empty DAT") << 600 << 0 << hw << from << to << 0x1234565 << -1;
    QTest::newRow("600-byte DAT") << 600 << 600 << hw << from << to << 0x1234565 << -1;
    QTest::newRow("short fields") << 600 << 100 << QByteArray("ABCDE") << QByteArray("1")
                                  << QByteArray() << 0x1234565 << -1;
    QTest::newRow("long fields") << 600 << 100 << QByteArray(20, 'H')
                                 << QByteArray("0123456789abcdefXYZ") << QByteArray(30, 't')
                                 << 0x1234565 << -1;
    QTest::newRow("fresh hardware and software") << 600 << 100 << QByteArray(12, '\xff')
                                                 << QByteArray(16, '\xff') << to << 0x1234565 << -1;
    QTest::newRow("all devices") << 600 << 100 << hw << from << to << -1 << -1;
}

void TestPackets::checkPackets(const ZavoltUpdate &engine, const QByteArray &dat,
                               const QByteArray &bin, const QByteArray &hardware,
                               const QByteArray &from, const QByteArray &to, qint32 target,
                               qint32 sender)
{
    // Ceiling division: 1300 bytes gives (1300 + 511) / 512 = 3 blocks, so 5 packets, matching the
    // C5 of progressWhileBuilding. An empty BIN gives 2 packets.
    const int blocks = (bin.size() + 511) / 512;
    QCOMPARE(Access::packetCount(engine), 2 + blocks);

    QList<DecodedPacket> decoded;
    for (int i = 0; i < Access::packetCount(engine); ++i) {
        const QByteArray bytes = Access::record(engine, i);
        const DecodedPacket packet = decoder.decodePacket(bytes);
        QVERIFY2(packet.isValid(),
                 qPrintable(QStringLiteral("packet %1: %2")
                                    .arg(i)
                                    .arg(packet.errors.join(QStringLiteral("; ")))));
        QCOMPARE(packet.packetIndex(), i);
        QCOMPARE(packet.senderSerial, sender);
        QCOMPARE(packet.targetSerial, target);
        // Packet 0 sets the session id, and every later packet must carry the same one.
        QCOMPARE(packet.sessionId, decoded.isEmpty() ? packet.sessionId : decoded[0].sessionId);

        static const QByteArray starts[] = {QByteArray::fromHex("49014400054f544121"),
                                            QByteArray::fromHex("49015002064f544121"),
                                            QByteArray::fromHex("49012802074f544121")};
        // Every data packet shares one fixed nine-byte start, so qMin maps indexes 2 and above to
        // the third entry.
        QCOMPARE(bytes.left(9).toHex(), starts[qMin(i, 2)].toHex());

        // Only the enter and init packets carry the hardware and software fields, zero-padded to
        // 12 and 16 bytes.
        if (i < 2) {
            QCOMPARE(packet.hardware, padded(hardware, 12));
            QCOMPARE(packet.softwareFrom, padded(from, 16));
            QCOMPARE(packet.softwareTo, padded(to, 16));
        }
        if (i == 1) {
            QCOMPARE(packet.dataBlockCount, quint32(blocks));
            // The init packet caps the DAT at 512 bytes. A 600-byte DAT reports 512 here, and
            // reassembly returns only dat.left(512).
            QCOMPARE(packet.datLength, quint32(qMin(dat.size(), 512)));
        }
        if (i >= 2) {
            const int k = i - 2;
            // remaining counts from the start of block k to the end of the BIN. For 1300 bytes and
            // k = 2 it is 1300 − 1024 = 276, and blockLength is min(512, 276) = 276.
            QCOMPARE(packet.remaining, quint32(bin.size() - 512 * k));
            QCOMPARE(packet.blockLength, quint32(qMin(512, bin.size() - 512 * k)));
        }
        decoded << packet;
    }

    const Reassembly assembled = PacketDecoder::reassemble(decoded);
    QVERIFY2(assembled.isValid(), qPrintable(assembled.errors.join(QStringLiteral("; "))));
    QCOMPARE(assembled.dat, dat.left(512));
    QCOMPARE(assembled.bin, bin);
}

void TestPackets::packets()
{
    QFETCH(int, binSize);
    QFETCH(int, datSize);
    QFETCH(QByteArray, hardware);
    QFETCH(QByteArray, softwareFrom);
    QFETCH(QByteArray, softwareTo);
    QFETCH(qint32, target);
    QFETCH(qint32, sender);

    const QByteArray dat = randomBytes(datSize);
    const QByteArray bin = randomBytes(binSize);
    ZavoltUpdate engine(1, 1);
    engine.targetSerial = target;
    engine.senderSerial = sender;
    engine.setTargetInfo(hardware, softwareFrom, softwareTo);
    engine.setDatData(dat);
    engine.setBinData(bin);
    QVERIFY(engine.prepare());
    // An engine whose second argument is 1 (serial) builds records only, no frames.
    QVERIFY(!Access::hasFrames(engine));
    checkPackets(engine, dat, bin, hardware, softwareFrom, softwareTo, target, sender);
}

void TestPackets::udpFrameWrapsEveryPacket()
{
    const QByteArray dat = randomBytes(300);
    const QByteArray bin = randomBytes(1300);
    // With the second argument 0 (UDP), frames are built on top of the records, and both are
    // checked.
    ZavoltUpdate engine(0, 0);
    engine.targetSerial = 0x7654321;
    engine.senderSerial = 0x0abcdef3;
    engine.setTargetInfo("HW", "2.0", "2.1");
    engine.setDatData(dat);
    engine.setBinData(bin);
    QVERIFY(engine.prepare());
    checkPackets(engine, dat, bin, "HW", "2.0", "2.1", 0x7654321, 0x0abcdef3);

    QVERIFY(Access::hasFrames(engine));
    for (int i = 0; i < Access::packetCount(engine); ++i) {
        const QByteArray frame = Access::frame(engine, i);
        const DecodedFrame decoded = decoder.decodeFrame(frame);
        QVERIFY2(decoded.isValid(),
                 qPrintable(QStringLiteral("frame %1: %2")
                                    .arg(i)
                                    .arg(decoded.errors.join(QStringLiteral("; ")))));
        QCOMPARE(decoded.senderSerial, 0x0abcdef3);
        // Each frame must decrypt back to exactly the record at the same index.
        QCOMPARE(decoded.packet, Access::record(engine, i));
        // The protected region really is encrypted: the packet does not show.
        QVERIFY(!frame.contains(decoded.packet.left(16)));
    }
}

void TestPackets::waitShortening_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<int>("repeatCount");
    QTest::addColumn<int>("repeatTimeout");
    QTest::addColumn<int>("prepares");
    QTest::addColumn<QVector<int>>("waits"); // enter, init, generic, first

    // The rows expect each UDP prepare to subtract repeatCount × repeatTimeout from the serial
    // waits. For 3 × 10 = 30, the waits 2500, 500, 80, 160 become 2470, 470, 50, 130. A second
    // prepare takes 30 more. 100 × 1000 drives all four waits down to the floor of 10.
    QTest::newRow("UDP 3 x 10") << 0 << 3 << 10 << 1 << QVector<int>{2470, 470, 50, 130};
    QTest::newRow("UDP floor at 10") << 0 << 100 << 1000 << 1 << QVector<int>{10, 10, 10, 10};
    QTest::newRow("UDP prepared twice") << 0 << 3 << 10 << 2 << QVector<int>{2440, 440, 20, 100};
    QTest::newRow("serial untouched") << 1 << 3 << 10 << 1 << QVector<int>{2500, 500, 80, 160};
}

void TestPackets::waitShortening()
{
    QFETCH(int, transport);
    QFETCH(int, repeatCount);
    QFETCH(int, repeatTimeout);
    QFETCH(int, prepares);
    QFETCH(QVector<int>, waits);

    ZavoltUpdate engine(0, transport);
    engine.packetRepeatCount = repeatCount;
    engine.packetRepeatTimeout = repeatTimeout;
    for (int i = 0; i < prepares; ++i)
        QVERIFY(engine.prepare());
    // The order matches the comment on the waits column: enter, init, generic, first.
    const QVector<int> actual{engine.enterPacketTimeout, engine.initPacketTimeout,
                              engine.genericPacketTimeout, engine.firstPacketTimeout};
    QCOMPARE(actual, waits);
}

void TestPackets::sessionIdsNeverRepeat()
{
    // The session id is read from packet 0, which the decoder checks like any other.
    const auto sessionOf = [this](const ZavoltUpdate &engine) {
        return decoder.decodePacket(Access::record(engine, 0)).sessionId;
    };

    // Back-to-back builds land in the same millisecond most of the time; each
    // must still get an id of its own, and every id is a real time stamp.
    QSet<qint64> seen;
    ZavoltUpdate first(1, 1);
    ZavoltUpdate second(0, 0);
    for (int round = 0; round < 5; ++round) {
        // The first engine is prepared twice in a row, so a rebuild of one engine and builds by
        // two engines both have to yield fresh ids.
        for (ZavoltUpdate *engine : {&first, &first, &second}) {
            const qint64 before = QDateTime::currentMSecsSinceEpoch();
            QVERIFY(engine->prepare());
            const qint64 after = QDateTime::currentMSecsSinceEpoch();
            const qint64 id = sessionOf(*engine);
            // The id must fall between clock readings taken just before and after prepare, so it
            // is a real millisecond time stamp and not just a counter.
            QVERIFY(id >= before && id <= after);
            QVERIFY2(!seen.contains(id), qPrintable(QString::number(id)));
            seen.insert(id);
        }
    }

    // An engine that is gone leaves its id taken.
    qint64 gone;
    {
        ZavoltUpdate engine(1, 1);
        QVERIFY(engine.prepare());
        gone = sessionOf(engine);
    }
    ZavoltUpdate next(1, 1);
    QVERIFY(next.prepare());
    // Strictly greater, not merely different: an id given out once stays behind even after its
    // engine is destroyed.
    QVERIFY(sessionOf(next) > gone);
}

void TestPackets::progressWhileBuilding_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<int>("binSize");
    QTest::addColumn<QStringList>("expected");

    // The count is configured first, then each packet is reported from S1. The UDP row expects a
    // second pass for the frames that configures again and starts at S0.
    QTest::newRow("serial, 1300 bytes")
            << 1 << 1300 << QStringList{QStringLiteral("C5")} + progressRun(1, 5);
    QTest::newRow("serial, empty BIN")
            << 1 << 0 << QStringList{QStringLiteral("C2")} + progressRun(1, 2);
    QTest::newRow("UDP, 1300 bytes") << 0 << 1300
                                     << QStringList{QStringLiteral("C5")} + progressRun(1, 5)
                    + QStringList{QStringLiteral("C5")} + progressRun(0, 5);
}

void TestPackets::progressWhileBuilding()
{
    QFETCH(int, transport);
    QFETCH(int, binSize);
    QFETCH(QStringList, expected);

    ZavoltUpdate engine(0, transport);
    engine.setBinData(randomBytes(binSize));
    ProgressLog log(&engine);
    QVERIFY(engine.prepare());
    QCOMPARE(log.entries, expected);
}

void TestPackets::noKeyBuildsNothing_data()
{
    QTest::addColumn<int>("transport");
    QTest::newRow("UDP") << 0;
    QTest::newRow("serial") << 1;
}

void TestPackets::noKeyBuildsNothing()
{
    QFETCH(int, transport);

    ZavoltUpdate engine(0, transport);
    // A repeat count makes the first prepare shorten the waits. The saved enterWait then shows
    // that the failing prepare shortens nothing further.
    engine.packetRepeatCount = 3;
    engine.setBinData(randomBytes(1300));
    QVERIFY(engine.prepare());
    QVERIFY(Access::packetCount(engine) > 0);

    // Without a key a rebuild must not leave the earlier store behind either.
    CipherKey::clear();
    const int enterWait = engine.enterPacketTimeout;
    QSignalSpy configured(&engine, &ZavoltUpdate::ConfigureProgress);
    QSignalSpy progressed(&engine, &ZavoltUpdate::SetProgress);
    // Without a key, prepare fails before emitting any progress and leaves neither records nor
    // frames from the earlier successful build.
    QVERIFY(!engine.prepare());
    QCOMPARE(configured.count(), 0);
    QCOMPARE(progressed.count(), 0);
    QCOMPARE(Access::packetCount(engine), 0);
    QVERIFY(!Access::hasRecords(engine));
    QVERIFY(!Access::hasFrames(engine));
    QCOMPARE(engine.enterPacketTimeout, enterWait);
    // With nothing built, start is refused.
    QVERIFY(!engine.start());
}

void TestPackets::unallocatableStoreFails_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<qint64>("headroom");

    // An 8 MiB BIN needs about 10 MB of records and, on UDP, 24 MB of frames.
    QTest::newRow("UDP frames") << 0 << qint64(16) * 1024 * 1024;
    QTest::newRow("serial records") << 1 << qint64(2) * 1024 * 1024;
}

void TestPackets::unallocatableStoreFails()
{
    QFETCH(int, transport);
    QFETCH(qint64, headroom);

    ZavoltUpdate engine(0, transport);
    engine.setBinData(randomBytes(8 * 1024 * 1024));
    // This is measured after the 8 MiB BIN is allocated, so the headroom only has to cover what
    // prepare itself allocates.
    const qint64 used = virtualMemorySize();
    if (used <= 0)
        QSKIP("the address space in use is not known");
    bool prepared;
    {
        // The limit is scoped so the destructor restores it before the checks and the second
        // prepare. A QSKIP inside the scope still runs the destructor.
        const AddressSpaceLimit limit(used + headroom);
        if (!limit.isActive())
            QSKIP("the address-space limit cannot be lowered");
        prepared = engine.prepare();
    }
    QVERIFY(!prepared);
    QCOMPARE(Access::packetCount(engine), 0);
    QVERIFY(!Access::hasRecords(engine));
    QVERIFY(!Access::hasFrames(engine));
    QVERIFY(!engine.start());

    // With the memory back the same engine builds normally.
    QVERIFY(engine.prepare());
    // 8 MiB / 512 = 16384 blocks, written as 8 × 1024 × 2, plus the enter and init packets.
    QCOMPARE(Access::packetCount(engine), 2 + 8 * 1024 * 2);
}

QTEST_GUILESS_MAIN(TestPackets)
#include "test_packets.moc"
