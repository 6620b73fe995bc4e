/*
 * Tests the library's CRC-32/MPEG-2 and its word-swapped variant against known values and against
 * a bit-by-bit computation written here. It also checks two properties of this CRC. Appending the
 * CRC most significant byte first gives zero. The swapped form equals the plain CRC of the data
 * with every whole four-byte word reversed, while a tail under four bytes is read as it stands.
 * Empty and negative lengths must return the start value without reading.
 */
#include "checksum.h"
#include "testdata.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>

using VXQtLibCore::crc32Mpeg2;
using VXQtLibCore::crc32Mpeg2Swapped;

namespace {

// Straight from the CRC-32/MPEG-2 definition, one bit at a time, so the
// library's table-driven form is checked against something it does not share.
quint32 bitwiseCrc32Mpeg2(const QByteArray &data)
{
    // All-ones start, no reflection and no final XOR. Each byte enters at the top, and each of its
    // 8 bits leaves most significant first, folding in the CRC-32 polynomial 0x04C11DB7 when a one
    // leaves.
    quint32 crc = 0xFFFFFFFF;
    for (const char c : data) {
        // Going through uchar keeps a byte such as 0xFF from being sign-extended into the upper
        // bits before the shift.
        crc ^= quint32(uchar(c)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

quint32 crcOf(const QByteArray &data)
{
    return crc32Mpeg2(data.constData(), data.size());
}

// Lengths around the word size and the sizes the update engine uses.
const int randomLengths[] = {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 63, 255, 256, 511, 512, 1468};

} // namespace

class TestChecksum : public QObject
{
    Q_OBJECT

private slots:
    void knownValues_data();
    void knownValues();
    void emptyOrNegativeLengthReadsNothing();
    void matchesBitwiseDefinition();
    void appendedCrcGivesZeroResidue();
    void swapped_data();
    void swapped();
    void swappedMatchesWordReversedData();
};

void TestChecksum::knownValues_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint32>("crc");

    QTest::newRow("check value 123456789") << QByteArray("123456789") << 0x0376E6E7u;
    QTest::newRow("single 00") << QByteArray(1, '\x00') << 0x4E08BFB4u;
    QTest::newRow("single FF (high byte unsigned)") << QByteArray(1, '\xFF') << 0xFFFFFF00u;
    // Four 0xFF bytes cancel the all-ones start exactly, leaving a zero register that the shifts
    // keep at zero.
    QTest::newRow("FF FF FF FF") << QByteArray(4, '\xFF') << 0x00000000u;
    QTest::newRow("512 zero bytes") << QByteArray(512, '\0') << 0xE151AAB2u;
}

void TestChecksum::knownValues()
{
    QFETCH(QByteArray, data);
    QFETCH(quint32, crc);

    QCOMPARE(crcOf(data), crc);
    QCOMPARE(bitwiseCrc32Mpeg2(data), crc);
}

void TestChecksum::emptyOrNegativeLengthReadsNothing()
{
    // A null pointer proves that nothing is read for these lengths.
    for (const int len : {0, -1, -512}) {
        // The start value comes back unchanged, with no final XOR applied.
        QCOMPARE(crc32Mpeg2(nullptr, len), 0xFFFFFFFFu);
        QCOMPARE(crc32Mpeg2Swapped(nullptr, len), 0xFFFFFFFFu);
    }
}

void TestChecksum::matchesBitwiseDefinition()
{
    QRandomGenerator random(0x5eed);
    for (const int len : randomLengths) {
        const QByteArray data = randomBytes(random, len);
        QVERIFY2(crcOf(data) == bitwiseCrc32Mpeg2(data), qPrintable(QString::number(len)));
    }
    // Every single byte value walks its own table entry.
    for (int value = 0; value < 256; ++value) {
        const QByteArray data(1, char(value));
        QVERIFY2(crcOf(data) == bitwiseCrc32Mpeg2(data), qPrintable(QString::number(value)));
    }
}

void TestChecksum::appendedCrcGivesZeroResidue()
{
    QRandomGenerator random(0xc0ffee);
    for (const int len : randomLengths) {
        QByteArray data = randomBytes(random, len);
        const quint32 crc = crcOf(data);
        // Appends the CRC most significant byte first. With no final XOR, the register then runs
        // out at zero for any data.
        for (int shift = 24; shift >= 0; shift -= 8)
            data.append(char(crc >> shift));
        QVERIFY2(crcOf(data) == 0, qPrintable(QString::number(len)));
    }
}

void TestChecksum::swapped_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint32>("crc");

    QTest::newRow("1234 as 4321") << QByteArray("1234") << 0xC2091428u;
    QTest::newRow("nine digits, ninth stays") << QByteArray("123456789") << 0xBF99399Cu;
    // Fewer than four bytes form no whole word, so the swapped CRC must equal the plain one.
    QTest::newRow("one byte unchanged") << QByteArray("\x9a") << crcOf("\x9a");
    QTest::newRow("two bytes unchanged") << QByteArray("ab") << crcOf("ab");
    QTest::newRow("three bytes unchanged") << QByteArray("abc") << crcOf("abc");
}

void TestChecksum::swapped()
{
    QFETCH(QByteArray, data);
    QFETCH(quint32, crc);

    const QByteArray original = data;
    QCOMPARE(crc32Mpeg2Swapped(data.constData(), data.size()), crc);
    // The swap must not be made in the caller's buffer.
    QCOMPARE(data, original);
}

void TestChecksum::swappedMatchesWordReversedData()
{
    QRandomGenerator random(0xabcdef);
    for (const int len : randomLengths) {
        const QByteArray data = randomBytes(random, len);
        QByteArray reversed = data;
        // Reverses each whole four-byte word and leaves a tail of one to three bytes alone, as the
        // swapped reading is expected to.
        for (int offset = 0; offset + 4 <= reversed.size(); offset += 4)
            std::reverse(reversed.begin() + offset, reversed.begin() + offset + 4);
        QVERIFY2(crc32Mpeg2Swapped(data.constData(), data.size()) == bitwiseCrc32Mpeg2(reversed),
                 qPrintable(QString::number(len)));
    }
}

QTEST_APPLESS_MAIN(TestChecksum)

#include "test_checksum.moc"
