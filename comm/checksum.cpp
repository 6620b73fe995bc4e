#include "checksum.h"

#include <QByteArray>

#include <algorithm>
#include <array>

namespace VXQtLibCore {

namespace {

constexpr quint32 crcPolynomial = 0x04C11DB7;
constexpr quint32 crcInitialValue = 0xFFFFFFFF;

// Entry n is the register after the eight shift-and-XOR steps for the byte n
// entering the top of an otherwise empty register. Built at compile time so
// that the per-byte work is a single lookup.
constexpr std::array<quint32, 256> makeCrcTable()
{
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < table.size(); ++n) {
        quint32 crc = n << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ crcPolynomial : crc << 1;
        table[n] = crc;
    }
    return table;
}

constexpr std::array<quint32, 256> crcTable = makeCrcTable();

static_assert(crcTable[0] == 0, "an empty byte must leave the register empty");
static_assert(crcTable[1] == crcPolynomial, "a single low bit yields the polynomial");

} // namespace

quint32 crc32Mpeg2(const char *data, int len)
{
    quint32 crc = crcInitialValue;
    for (int i = 0; i < len; ++i) {
        // Through uchar, so that bytes of 0x80 and above enter as 128..255
        // whatever the signedness of char.
        const uchar byte = static_cast<uchar>(data[i]);
        crc = (crc << 8) ^ crcTable[(crc >> 24) ^ byte];
    }
    return crc;
}

quint32 crc32Mpeg2Swapped(const char *data, int len)
{
    if (len <= 0)
        return crcInitialValue;

    QByteArray words(data, len);
    char *const begin = words.data();
    const int wholeWordBytes = len - len % 4;
    for (int offset = 0; offset < wholeWordBytes; offset += 4)
        std::reverse(begin + offset, begin + offset + 4);
    return crc32Mpeg2(words.constData(), words.size());
}

} // namespace VXQtLibCore
