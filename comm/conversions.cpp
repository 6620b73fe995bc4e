#include "conversions.h"

#include <QtGlobal>

#include <cstring>

namespace VXQtLibCore {

namespace {

// Shared pattern of every text-to-number function: an empty text is not
// handed to Qt at all; anything else is trimmed and converted. The size test
// comes before trimming, so white space alone reaches Qt as an empty text and
// fails there, which gives the same 0 / false.
template<typename Result, typename Text, typename Convert>
Result parseTrimmed(const Text &text, bool *ok, Convert convert)
{
    bool converted = false;
    Result result = 0;
    if (text.size() > 0)
        result = convert(text.trimmed(), &converted);
    if (ok)
        *ok = converted;
    return result;
}

template<typename Text>
int parseIntText(const Text &text, int base, bool *ok)
{
    return parseTrimmed<int>(text, ok, [base](const Text &trimmed, bool *converted) {
        return trimmed.toInt(converted, base);
    });
}

template<typename Text>
qlonglong parseLongLongText(const Text &text, int base, bool *ok)
{
    return parseTrimmed<qlonglong>(text, ok, [base](const Text &trimmed, bool *converted) {
        return trimmed.toLongLong(converted, base);
    });
}

template<typename Text>
uint parseUIntText(const Text &text, int base, bool *ok)
{
    return parseTrimmed<uint>(text, ok, [base](const Text &trimmed, bool *converted) {
        return trimmed.toUInt(converted, base);
    });
}

template<typename Text>
qulonglong parseULongLongText(const Text &text, int base, bool *ok)
{
    return parseTrimmed<qulonglong>(text, ok, [base](const Text &trimmed, bool *converted) {
        return trimmed.toULongLong(converted, base);
    });
}

template<typename Text>
double parseDoubleText(const Text &text, bool *ok)
{
    return parseTrimmed<double>(text, ok, [](const Text &trimmed, bool *converted) {
        return trimmed.toDouble(converted);
    });
}

} // namespace

int parseInt(const QByteArray &text, int base, bool *ok)
{
    return parseIntText(text, base, ok);
}

int parseInt(const QString &text, int base, bool *ok)
{
    return parseIntText(text, base, ok);
}

qlonglong parseLongLong(const QByteArray &text, int base, bool *ok)
{
    return parseLongLongText(text, base, ok);
}

qlonglong parseLongLong(const QString &text, int base, bool *ok)
{
    return parseLongLongText(text, base, ok);
}

// A value above 255 is cut to its low byte rather than refused; the flag
// still says whether the text was an unsigned number at all.
quint8 parseUChar(const QByteArray &text, int base, bool *ok)
{
    return static_cast<quint8>(parseUIntText(text, base, ok));
}

quint8 parseUChar(const QString &text, int base, bool *ok)
{
    return static_cast<quint8>(parseUIntText(text, base, ok));
}

double parseDouble(const QByteArray &text, bool *ok)
{
    return parseDoubleText(text, ok);
}

double parseDouble(const QString &text, bool *ok)
{
    return parseDoubleText(text, ok);
}

uint parseUInt(const QByteArray &text, int base, bool *ok)
{
    return parseUIntText(text, base, ok);
}

uint parseUInt(const QString &text, int base, bool *ok)
{
    return parseUIntText(text, base, ok);
}

qulonglong parseULongLong(const QByteArray &text, int base, bool *ok)
{
    return parseULongLongText(text, base, ok);
}

qulonglong parseULongLong(const QString &text, int base, bool *ok)
{
    return parseULongLongText(text, base, ok);
}

void stringToBuffer(const QString &text, char *buffer, qint64 len)
{
    // A negative length names no bytes at all; writing nothing is the only
    // safe reading of it.
    if (len <= 0)
        return;

    const QByteArray latin1 = text.toLatin1();
    const qint64 copied = qMin<qint64>(latin1.size(), len);
    std::memcpy(buffer, latin1.constData(), static_cast<size_t>(copied));
    std::memset(buffer + copied, 0, static_cast<size_t>(len - copied));
}

QString bufferToString(const char *buffer, int len)
{
    // A negative length means the buffer is NUL-terminated text.
    if (len < 0)
        return QString::fromLatin1(buffer);
    return QString::fromLatin1(buffer, static_cast<int>(qstrnlen(buffer, static_cast<uint>(len))));
}

} // namespace VXQtLibCore
