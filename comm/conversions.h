#ifndef VXQTLIBCORE_CONVERSIONS_H
#define VXQTLIBCORE_CONVERSIONS_H

#include <QByteArray>
#include <QString>

namespace VXQtLibCore {

// Text-to-number conversions: the text is trimmed, an empty text gives 0
// with *ok false, anything else is converted by Qt in the given base.
// When ok is not null it is always written. parseUChar keeps the low 8 bits
// of the unsigned value (300 gives 44) and reports toUInt's flag.
int parseInt(const QByteArray &text, int base = 10, bool *ok = nullptr);
int parseInt(const QString &text, int base = 10, bool *ok = nullptr);
qlonglong parseLongLong(const QByteArray &text, int base = 10, bool *ok = nullptr);
qlonglong parseLongLong(const QString &text, int base = 10, bool *ok = nullptr);
quint8 parseUChar(const QByteArray &text, int base = 10, bool *ok = nullptr);
quint8 parseUChar(const QString &text, int base = 10, bool *ok = nullptr);
double parseDouble(const QByteArray &text, bool *ok = nullptr);
double parseDouble(const QString &text, bool *ok = nullptr);
uint parseUInt(const QByteArray &text, int base = 10, bool *ok = nullptr);
uint parseUInt(const QString &text, int base = 10, bool *ok = nullptr);
qulonglong parseULongLong(const QByteArray &text, int base = 10, bool *ok = nullptr);
qulonglong parseULongLong(const QString &text, int base = 10, bool *ok = nullptr);

// Writes exactly len bytes: the Latin-1 form of text, cut after len bytes
// or padded with NUL bytes; a full-length text leaves no terminating NUL.
// A length of 0 or less writes nothing.
void stringToBuffer(const QString &text, char *buffer, qint64 len);

// The Latin-1 text of the first len bytes up to the first NUL byte; a
// negative len reads the buffer as NUL-terminated text.
QString bufferToString(const char *buffer, int len);

} // namespace VXQtLibCore

#endif // VXQTLIBCORE_CONVERSIONS_H
