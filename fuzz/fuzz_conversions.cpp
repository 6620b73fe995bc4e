// The text and number conversions of VXQtLibCore on arbitrary text, bases,
// values and buffer lengths. The first byte picks the family of checks, the
// rest feeds it.

#include "fuzzsupport.h"

#include "conversions.h"

#include <QtCore/QString>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace VXQtLibCore;

namespace {

// The bases Qt's conversions accept: 0 (chosen by prefix) and 2 to 36.
int takeBase(FuzzInput &input)
{
    const int base = input.takeByte() % 36;
    return base == 0 ? 0 : base + 1;
}

// A result and its flag. Every conversion runs with the flag starting false
// and starting true, so that a function that forgets to write it is caught.
template<typename T>
struct Parsed
{
    T value;
    bool ok;

    bool operator==(const Parsed &other) const
    {
        if constexpr (std::is_floating_point<T>::value) {
            if (std::isnan(value) || std::isnan(other.value))
                return ok == other.ok && std::isnan(value) && std::isnan(other.value);
        }
        return value == other.value && ok == other.ok;
    }
};

template<typename T, typename Parse>
Parsed<T> parsed(Parse parse)
{
    Parsed<T> first = {T(), false};
    first.value = parse(&first.ok);
    Parsed<T> second = {T(), true};
    second.value = parse(&second.ok);
    FUZZ_CHECK(first == second);
    // Without an ok pointer the value is the same.
    const Parsed<T> unflagged = {parse(nullptr), first.ok};
    FUZZ_CHECK(unflagged == first);
    return first;
}

struct IntegerResults
{
    Parsed<int> asInt;
    Parsed<qlonglong> asLongLong;
    Parsed<uint> asUInt;
    Parsed<qulonglong> asULongLong;
    Parsed<quint8> asUChar;

    bool operator==(const IntegerResults &other) const
    {
        return asInt == other.asInt && asLongLong == other.asLongLong && asUInt == other.asUInt
                && asULongLong == other.asULongLong && asUChar == other.asUChar;
    }
};

template<typename Text>
IntegerResults parseIntegers(const Text &text, int base)
{
    IntegerResults results = {
            parsed<int>([&](bool *ok) { return parseInt(text, base, ok); }),
            parsed<qlonglong>([&](bool *ok) { return parseLongLong(text, base, ok); }),
            parsed<uint>([&](bool *ok) { return parseUInt(text, base, ok); }),
            parsed<qulonglong>([&](bool *ok) { return parseULongLong(text, base, ok); }),
            parsed<quint8>([&](bool *ok) { return parseUChar(text, base, ok); }),
    };

    // A text that gives no number gives 0.
    FUZZ_CHECK(results.asInt.ok || results.asInt.value == 0);
    FUZZ_CHECK(results.asLongLong.ok || results.asLongLong.value == 0);
    FUZZ_CHECK(results.asUInt.ok || results.asUInt.value == 0);
    FUZZ_CHECK(results.asULongLong.ok || results.asULongLong.value == 0);

    // The narrow types are the wide ones limited to their range.
    const Parsed<qlonglong> &wide = results.asLongLong;
    if (results.asInt.ok)
        FUZZ_CHECK(wide.ok && wide.value == results.asInt.value);
    else if (wide.ok)
        FUZZ_CHECK(wide.value < std::numeric_limits<int>::min()
                   || wide.value > std::numeric_limits<int>::max());
    const Parsed<qulonglong> &unsignedWide = results.asULongLong;
    if (results.asUInt.ok)
        FUZZ_CHECK(unsignedWide.ok && unsignedWide.value == results.asUInt.value);
    else if (unsignedWide.ok)
        FUZZ_CHECK(unsignedWide.value > std::numeric_limits<uint>::max());

    // parseUChar is parseUInt cut to its low byte, flag and all.
    FUZZ_CHECK(results.asUChar.ok == results.asUInt.ok);
    FUZZ_CHECK(results.asUChar.value == quint8(results.asUInt.value));
    return results;
}

template<typename Text>
Parsed<double> parseDoubleText(const Text &text)
{
    const Parsed<double> result = parsed<double>([&](bool *ok) { return parseDouble(text, ok); });
    // A failed conversion gives 0, or an infinity for a value too large.
    FUZZ_CHECK(result.ok || result.value == 0.0 || std::isinf(result.value));
    return result;
}

// Text with white space around it converts like the text itself.
template<typename Text>
Text padded(const Text &text, const char *front, const char *back)
{
    return Text(front) + text + Text(back);
}

// Printable ASCII and the ASCII blanks, where both forms of a conversion
// must see the same text. A NUL byte ends a QByteArray's number early, and
// Latin-1 blanks above 0x7f are white space only to QString.
bool isPlainAscii(const QByteArray &text)
{
    for (const char c : text) {
        const bool printable = c >= 0x20 && c <= 0x7e;
        const bool blank = c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        if (!printable && !blank)
            return false;
    }
    return true;
}

void checkIntegerText(FuzzInput &input)
{
    const int base = takeBase(input);
    const QByteArray text = input.takeRest();
    const IntegerResults bytesResults = parseIntegers(text, base);
    FUZZ_CHECK(parseIntegers(padded(text, " \t", "\r\n "), base) == bytesResults);
    if (isPlainAscii(text)) {
        const QString string = QString::fromLatin1(text);
        FUZZ_CHECK(parseIntegers(string, base) == bytesResults);
        FUZZ_CHECK(parseIntegers(padded(string, "\n", " \t"), base) == bytesResults);
    }
}

// Qt's QByteArray conversion knows "nan" and "inf" in lower case only,
// its QString conversion in any case.
bool hasMixedCaseSpecial(const QByteArray &text)
{
    const QByteArray lower = text.toLower();
    return lower != text && (lower.contains("nan") || lower.contains("inf"));
}

void checkDoubleText(FuzzInput &input)
{
    const QByteArray text = input.takeRest();
    const Parsed<double> bytesResult = parseDoubleText(text);
    FUZZ_CHECK(parseDoubleText(padded(text, "  ", "\t")) == bytesResult);
    if (isPlainAscii(text) && !hasMixedCaseSpecial(text)) {
        const QString string = QString::fromLatin1(text);
        FUZZ_CHECK(parseDoubleText(string) == bytesResult);
        FUZZ_CHECK(parseDoubleText(padded(string, "\r", "  ")) == bytesResult);
    }
}

// A number written by Qt in a base reads back as itself in that base, and
// with a 0x prefix in base 0 and base 16.
void checkIntegerRoundTrip(FuzzInput &input)
{
    const int base = std::max(takeBase(input), 2);
    const quint64 bits = input.takeInteger<quint64>();
    const qlonglong value = qlonglong(bits);

    // Qt writes a negative number in another base than 10 as its unsigned
    // pattern; the sign goes in front of the magnitude here instead.
    const quint64 magnitude = value < 0 ? 0 - bits : bits;
    const QByteArray signedText = (value < 0 ? "-" : "") + QByteArray::number(magnitude, base);
    const IntegerResults fromSigned = parseIntegers(padded(signedText, " ", "\n"), base);
    FUZZ_CHECK(fromSigned.asLongLong.ok && fromSigned.asLongLong.value == value);
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
        FUZZ_CHECK(fromSigned.asInt.ok && fromSigned.asInt.value == int(value));
    FUZZ_CHECK(parseIntegers(QString::fromLatin1(signedText), base) == fromSigned);

    const QByteArray unsignedText = QByteArray::number(bits, base);
    const IntegerResults fromUnsigned = parseIntegers(unsignedText, base);
    FUZZ_CHECK(fromUnsigned.asULongLong.ok && fromUnsigned.asULongLong.value == bits);
    if (bits <= std::numeric_limits<uint>::max())
        FUZZ_CHECK(fromUnsigned.asUInt.ok && fromUnsigned.asUInt.value == uint(bits));
    FUZZ_CHECK(fromUnsigned.asUChar.ok == fromUnsigned.asUInt.ok);
    FUZZ_CHECK(parseIntegers(QString::fromLatin1(unsignedText), base) == fromUnsigned);

    const QByteArray hexText = "0x" + QByteArray::number(bits, 16);
    for (const int hexBase : {0, 16}) {
        const IntegerResults fromHex = parseIntegers(hexText, hexBase);
        FUZZ_CHECK(fromHex.asULongLong.ok && fromHex.asULongLong.value == bits);
    }
}

void checkDoubleRoundTrip(FuzzInput &input)
{
    const quint64 bits = input.takeInteger<quint64>();
    double value;
    static_assert(sizeof value == sizeof bits, "IEEE double");
    std::memcpy(&value, &bits, sizeof value);
    // Qt refuses texts that underflow into the subnormal range.
    if (!std::isfinite(value) || (value != 0.0 && !std::isnormal(value)))
        return;
    const QByteArray text = QByteArray::number(value, 'g', 17);
    const Parsed<double> fromBytes = parseDoubleText(padded(text, "\t", " "));
    FUZZ_CHECK(fromBytes.ok && fromBytes.value == value);
    FUZZ_CHECK(parseDoubleText(QString::fromLatin1(text)) == fromBytes);
}

// What the Latin-1 form of a text must be, worked out apart from Qt: every
// UTF-16 unit above 0xff becomes a question mark.
QByteArray latin1Of(const QString &text)
{
    QByteArray bytes;
    for (const QChar c : text)
        bytes += c.unicode() > 0xff ? '?' : char(c.unicode());
    return bytes;
}

// The text up to the first NUL within the first len bytes, one character
// per byte.
QString textOfBuffer(const char *buffer, size_t len)
{
    QString text;
    for (size_t i = 0; i < len && buffer[i] != '\0'; ++i)
        text += QChar(uchar(buffer[i]));
    return text;
}

constexpr int guardSize = 32;
constexpr char guardByte = char(0xa5);

// stringToBuffer writes exactly len bytes, and bufferToString reads them
// back: once into a buffer of exactly len bytes, where a sanitizer sees any
// write beyond it, and once between guard bytes, which must stay as they
// were.
void checkStringToBuffer(FuzzInput &input)
{
    const qint64 len = input.takeInteger<qint16>();
    const QByteArray units = input.takeRest();
    QString text;
    for (int i = 0; i + 1 < units.size(); i += 2)
        text += QChar(ushort(quint8(units[i]) | quint8(units[i + 1]) << 8));

    const size_t room = size_t(std::max<qint64>(len, 0));
    QByteArray expected = latin1Of(text).left(int(room));
    expected.append(QByteArray(int(room) - expected.size(), '\0'));

    std::vector<char> guarded(room + 2 * guardSize, guardByte);
    stringToBuffer(text, guarded.data() + guardSize, len);
    for (int i = 0; i < guardSize; ++i) {
        FUZZ_CHECK(guarded[size_t(i)] == guardByte);
        FUZZ_CHECK(guarded[guardSize + room + size_t(i)] == guardByte);
    }
    FUZZ_CHECK(std::memcmp(guarded.data() + guardSize, expected.constData(), room) == 0);

    if (room == 0)
        return;
    const auto exact = std::make_unique<char[]>(room);
    std::memset(exact.get(), guardByte, room);
    stringToBuffer(text, exact.get(), len);
    FUZZ_CHECK(std::memcmp(exact.get(), expected.constData(), room) == 0);

    const QString back = bufferToString(exact.get(), int(len));
    FUZZ_CHECK(back == textOfBuffer(expected.constData(), room));
    // A text in Latin-1 without NUL characters comes back as far as it fits.
    if (!latin1Of(text).contains('?') && !text.contains(QChar(0)))
        FUZZ_CHECK(back == text.left(int(room)));
}

// bufferToString reads no more than len bytes; a negative len reads up to
// the terminating NUL.
void checkBufferToString(FuzzInput &input)
{
    const int selector = input.takeInteger<qint16>();
    const QByteArray bytes = input.takeRest();

    if (selector < 0) {
        const auto terminated = std::make_unique<char[]>(size_t(bytes.size()) + 1);
        std::memcpy(terminated.get(), bytes.constData(), size_t(bytes.size()));
        terminated[size_t(bytes.size())] = '\0';
        FUZZ_CHECK(bufferToString(terminated.get(), selector)
                   == textOfBuffer(terminated.get(), size_t(bytes.size())));
        return;
    }

    const int len = selector % (bytes.size() + 1);
    const auto exact = std::make_unique<char[]>(size_t(std::max(len, 1)));
    std::memcpy(exact.get(), bytes.constData(), size_t(len));
    FUZZ_CHECK(bufferToString(exact.get(), len) == textOfBuffer(exact.get(), size_t(len)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    switch (input.takeByte() % 6) {
    case 0:
        checkIntegerText(input);
        break;
    case 1:
        checkDoubleText(input);
        break;
    case 2:
        checkIntegerRoundTrip(input);
        break;
    case 3:
        checkDoubleRoundTrip(input);
        break;
    case 4:
        checkStringToBuffer(input);
        break;
    default:
        checkBufferToString(input);
        break;
    }
    return 0;
}
