/*
 * Checks the text conversion helpers: the integer parsers with a base and an ok flag, parseUChar's
 * cut to eight bits, parseDouble, and the fixed-length buffer copies in both directions.
 * verifyBothForms runs each parser on the QString and on the QByteArray form of one text, once
 * with an ok pointer and once with nullptr, and expects the same value each time. The integer
 * tests share one table so that each range boundary meets all four parsers. The buffer tests
 * surround the target bytes with guard bytes to catch writes past the length they are given.
 */
#include "conversions.h"

#include <QByteArray>
#include <QString>
#include <QtTest>

#include <limits>

using namespace VXQtLibCore;

namespace {

// Runs one conversion on the QString and the QByteArray form of the same
// text, with and without an ok pointer. The flags start opposite to what is
// expected, so a function that forgets to write them fails.
template<typename T, typename Parse>
void verifyBothForms(const QString &text, Parse parse, T expected, bool expectedOk)
{
    // Every text in these tables is ASCII, so the Latin-1 bytes spell the same text as the
    // QString.
    const QByteArray bytes = text.toLatin1();

    bool okString = !expectedOk;
    QCOMPARE(parse(text, &okString), expected);
    QCOMPARE(okString, expectedOk);

    bool okBytes = !expectedOk;
    QCOMPARE(parse(bytes, &okBytes), expected);
    QCOMPARE(okBytes, expectedOk);

    // Passing nullptr must be accepted and must not change the value, so each parser has to check
    // the pointer before writing through it.
    QCOMPARE(parse(text, nullptr), expected);
    QCOMPARE(parse(bytes, nullptr), expected);
}

// Shared by tables whose extra columns come after these three, so parseUChar_data rows list text,
// base and ok before the value.
void addTextColumns()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("base");
    QTest::addColumn<bool>("ok");
}

} // namespace

class TestConversions : public QObject
{
    Q_OBJECT

private slots:
    void parseIntegers_data();
    void parseIntegers();
    void parseUChar_data();
    void parseUChar();
    void parseDouble_data();
    void parseDouble();
    void stringToBuffer_data();
    void stringToBuffer();
    void bufferToString_data();
    void bufferToString();
};

// One table for parseInt, parseLongLong, parseUInt and parseULongLong, so
// that each range boundary is seen by all four; a value column is 0 wherever
// its ok column is false.
void TestConversions::parseIntegers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("base");
    QTest::addColumn<qlonglong>("intValue");
    QTest::addColumn<bool>("intOk");
    QTest::addColumn<qlonglong>("longLongValue");
    QTest::addColumn<bool>("longLongOk");
    QTest::addColumn<qulonglong>("uintValue");
    QTest::addColumn<bool>("uintOk");
    QTest::addColumn<qulonglong>("uLongLongValue");
    QTest::addColumn<bool>("uLongLongOk");

    // Signed expectations are held as qlonglong and unsigned ones as qulonglong, so one column
    // type serves two parsers; parseIntegers narrows them back to int and uint.
    auto row = [](const char *name, const QString &text, int base, qlonglong intValue, bool intOk,
                  qlonglong longLongValue, bool longLongOk, qulonglong uintValue, bool uintOk,
                  qulonglong uLongLongValue, bool uLongLongOk) {
        QTest::newRow(name) << text << base << intValue << intOk << longLongValue << longLongOk
                            << uintValue << uintOk << uLongLongValue << uLongLongOk;
    };
    // Fills all four parsers with one expectation and forces every value to 0 when ok is false,
    // because a failed parse must return 0.
    auto all = [&row](const char *name, const QString &text, int base, qulonglong value, bool ok) {
        row(name, text, base, ok ? qlonglong(value) : 0, ok, ok ? qlonglong(value) : 0, ok,
            ok ? value : 0, ok, ok ? value : 0, ok);
    };

    all("blanks around 12", QStringLiteral(" 12 "), 10, 12, true);
    // Blanks, tabs and newlines around the digits are trimmed, but a blank between digits makes
    // the whole text fail.
    all("tab and newline around 12", QStringLiteral("\t12\n"), 10, 12, true);
    all("empty", QString(), 10, 0, false);
    all("blanks only", QStringLiteral("   "), 10, 0, false);
    all("not a number", QStringLiteral("abc"), 10, 0, false);
    all("inner blank", QStringLiteral("1 2"), 10, 0, false);
    // Only base 0 reads the 0x prefix and picks base 16 from it; an explicit base 10 rejects the
    // x.
    all("hex prefix in base 10", QStringLiteral("0x10"), 10, 0, false);
    all("hex prefix in base 0", QStringLiteral("0x10"), 0, 16, true);
    all("10 in base 16", QStringLiteral("10"), 16, 16, true);
    all("ff in base 16", QStringLiteral("ff"), 16, 255, true);
    all("101 in base 2", QStringLiteral("101"), 2, 5, true);

    // Boundary rows: 2147483648 overflows int only, -2147483648 fits the signed parsers while both
    // unsigned ones refuse the sign, 4294967296 overflows uint, 2^64 - 1 in hex fits only
    // qulonglong, and 2^64 fails everywhere.
    row("largest int", QStringLiteral("2147483647"), 10, 2147483647, true, 2147483647, true,
        2147483647u, true, 2147483647u, true);
    row("one above largest int", QStringLiteral("2147483648"), 10, 0, false, 2147483648LL, true,
        2147483648u, true, 2147483648u, true);
    row("smallest int", QStringLiteral("-2147483648"), 10, std::numeric_limits<int>::min(), true,
        -2147483648LL, true, 0, false, 0, false);
    row("largest uint", QStringLiteral("4294967295"), 10, 0, false, 4294967295LL, true, 4294967295u,
        true, 4294967295u, true);
    row("one above largest uint", QStringLiteral("4294967296"), 10, 0, false, 4294967296LL, true, 0,
        false, 4294967296ULL, true);
    row("largest qulonglong in hex", QStringLiteral("ffffffffffffffff"), 16, 0, false, 0, false, 0,
        false, std::numeric_limits<qulonglong>::max(), true);
    row("one above largest qulonglong", QStringLiteral("18446744073709551616"), 10, 0, false, 0,
        false, 0, false, 0, false);
}

void TestConversions::parseIntegers()
{
    QFETCH(QString, text);
    QFETCH(int, base);
    QFETCH(qlonglong, intValue);
    QFETCH(bool, intOk);
    QFETCH(qlonglong, longLongValue);
    QFETCH(bool, longLongOk);
    QFETCH(qulonglong, uintValue);
    QFETCH(bool, uintOk);
    QFETCH(qulonglong, uLongLongValue);
    QFETCH(bool, uLongLongOk);

    verifyBothForms(
            text, [base](const auto &t, bool *ok) { return parseInt(t, base, ok); }, int(intValue),
            intOk);
    // QCOMPARE inside verifyBothForms returns only from the helper, so this check stops at the
    // first failing parser and keeps its report on top.
    if (QTest::currentTestFailed())
        return;
    verifyBothForms(
            text, [base](const auto &t, bool *ok) { return parseLongLong(t, base, ok); },
            longLongValue, longLongOk);
    if (QTest::currentTestFailed())
        return;
    verifyBothForms(
            text, [base](const auto &t, bool *ok) { return parseUInt(t, base, ok); },
            uint(uintValue), uintOk);
    if (QTest::currentTestFailed())
        return;
    verifyBothForms(
            text, [base](const auto &t, bool *ok) { return parseULongLong(t, base, ok); },
            uLongLongValue, uLongLongOk);
}

// parseUChar accepts anything that parses as a uint and keeps the low eight bits with ok still
// true: 256 becomes 0, 300 becomes 300 - 256 = 44, 0x1ff becomes 0xff = 255, and 4294967295
// becomes 255.
void TestConversions::parseUChar_data()
{
    addTextColumns();
    QTest::addColumn<uint>("value");

    QTest::newRow("255") << QStringLiteral("255") << 10 << true << 255u;
    QTest::newRow("256 cut to 0") << QStringLiteral("256") << 10 << true << 0u;
    QTest::newRow("300 cut to 44") << QStringLiteral("300") << 10 << true << 44u;
    QTest::newRow("blanks around 7") << QStringLiteral(" 7 ") << 10 << true << 7u;
    QTest::newRow("ff in base 16") << QStringLiteral("ff") << 16 << true << 255u;
    QTest::newRow("1ff in base 16 cut") << QStringLiteral("1ff") << 16 << true << 255u;
    QTest::newRow("uint maximum cut") << QStringLiteral("4294967295") << 10 << true << 255u;
    // Text that does not parse as a uint, such as a negative number or one above its range, gives
    // 0 with ok false instead of a cut value.
    QTest::newRow("above uint range") << QStringLiteral("4294967296") << 10 << false << 0u;
    QTest::newRow("negative refused") << QStringLiteral("-1") << 10 << false << 0u;
    QTest::newRow("empty") << QString() << 10 << false << 0u;
    QTest::newRow("blanks only") << QStringLiteral("   ") << 10 << false << 0u;
    QTest::newRow("not a number") << QStringLiteral("abc") << 10 << false << 0u;
}

void TestConversions::parseUChar()
{
    QFETCH(QString, text);
    QFETCH(int, base);
    QFETCH(bool, ok);
    QFETCH(uint, value);

    verifyBothForms(
            text,
            [base](const auto &t, bool *flag) { return VXQtLibCore::parseUChar(t, base, flag); },
            quint8(value), ok);
}

void TestConversions::parseDouble_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");

    QTest::newRow("blanks around 2.5") << QStringLiteral(" 2.5 ") << true << 2.5;
    // The exponent is applied: -1.25 × 10^-2 gives -0.0125.
    QTest::newRow("negative exponent") << QStringLiteral("-1.25e-2") << true << -0.0125;
    QTest::newRow("integer text") << QStringLiteral("42") << true << 42.0;
    QTest::newRow("empty") << QString() << false << 0.0;
    QTest::newRow("blanks only") << QStringLiteral("   ") << false << 0.0;
    QTest::newRow("not a number") << QStringLiteral("abc") << false << 0.0;
    // Only a point works as the decimal separator; the comma makes the whole text fail and not
    // just stop early.
    QTest::newRow("decimal comma") << QStringLiteral("2,5") << false << 0.0;
}

void TestConversions::parseDouble()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);

    verifyBothForms(
            text, [](const auto &t, bool *flag) { return VXQtLibCore::parseDouble(t, flag); },
            value, ok);
}

namespace {

// Bytes placed before and after the target range; any change to them means a
// write outside the len bytes the caller handed over.
constexpr int guardSize = 8;
constexpr char guardByte = '\xA5';

} // namespace

// stringToBuffer writes exactly len bytes: a shorter text is padded with NULs, for example "ABC"
// with len 5 gives "ABC\0\0", while a text of len bytes or more is cut with no terminating NUL,
// and len 0 or below writes nothing.
void TestConversions::stringToBuffer_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("len");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("short text padded")
            << QStringLiteral("ABC") << qint64(5) << QByteArray("ABC\0\0", 5);
    QTest::newRow("long text cut, no NUL")
            << QStringLiteral("ABCDEFG") << qint64(5) << QByteArray("ABCDE");
    QTest::newRow("exact fit, no NUL") << QStringLiteral("ABCD") << qint64(4) << QByteArray("ABCD");
    QTest::newRow("empty text") << QString() << qint64(4) << QByteArray(4, '\0');
    QTest::newRow("len 0") << QStringLiteral("ABC") << qint64(0) << QByteArray();
    QTest::newRow("negative len") << QStringLiteral("ABC") << qint64(-1) << QByteArray();
    // The two UTF-8 bytes decode to one character, which is stored as one byte followed by a NUL
    // pad; a character outside Latin-1 is stored as '?', so three characters still take three
    // bytes.
    QTest::newRow("Latin-1 character kept")
            << QString::fromUtf8("\xC3\xA9") << qint64(2) << QByteArray("\xE9\0", 2);
    QTest::newRow("non-Latin-1 character as ?") << QString::fromUtf8("A\xE2\x82\xAC"
                                                                     "B")
                                                << qint64(3) << QByteArray("A?B");
}

void TestConversions::stringToBuffer()
{
    QFETCH(QString, text);
    QFETCH(qint64, len);
    QFETCH(QByteArray, expected);

    // A negative len is clamped to 0 for the buffer size, so only the guards exist and any byte
    // written for len -1 would change one of them.
    const int target = int(qMax<qint64>(len, 0));
    QByteArray buffer(guardSize + target + guardSize, guardByte);
    VXQtLibCore::stringToBuffer(text, buffer.data() + guardSize, len);

    QCOMPARE(buffer.mid(guardSize, target), expected);
    QCOMPARE(buffer.left(guardSize), QByteArray(guardSize, guardByte));
    QCOMPARE(buffer.right(guardSize), QByteArray(guardSize, guardByte));
}

// bufferToString reads at most len bytes and stops early at the first NUL; a negative len reads up
// to the first NUL with no length limit, and len 0 gives an empty string.
void TestConversions::bufferToString_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("len");
    QTest::addColumn<QString>("expected");

    QTest::newRow("stops at NUL") << QByteArray("AB\0C", 4) << 4 << QStringLiteral("AB");
    QTest::newRow("full buffer without NUL") << QByteArray("ABC") << 3 << QStringLiteral("ABC");
    QTest::newRow("cut at len") << QByteArray("ABCDEF") << 3 << QStringLiteral("ABC");
    QTest::newRow("len 0") << QByteArray("ABC") << 0 << QString();
    // Each byte becomes the character with the same Latin-1 value, so the expected text is built
    // from its UTF-8 spelling.
    QTest::newRow("Latin-1 byte") << QByteArray("\xE9x") << 2 << QString::fromUtf8("\xC3\xA9x");
    QTest::newRow("negative len reads to NUL")
            << QByteArray("AB\0CD", 5) << -1 << QStringLiteral("AB");
}

void TestConversions::bufferToString()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, len);
    QFETCH(QString, expected);

    const QString text = VXQtLibCore::bufferToString(bytes.constData(), len);
    QCOMPARE(text, expected);
}

// Runs the slots without creating an application object, since these conversions need neither a
// translator nor an event loop.
QTEST_APPLESS_MAIN(TestConversions)

#include "test_conversions.moc"
