#ifndef VXQTLIBCORE_CHECKSUM_H
#define VXQTLIBCORE_CHECKSUM_H

#include <QtGlobal>

namespace VXQtLibCore {

// CRC-32/MPEG-2: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no
// reflection, no final XOR. A length of 0 or less gives 0xFFFFFFFF.
quint32 crc32Mpeg2(const char *data, int len);

// The same CRC over the data with every whole group of four bytes reversed;
// trailing bytes that do not fill a group are fed as they are.
quint32 crc32Mpeg2Swapped(const char *data, int len);

} // namespace VXQtLibCore

#endif // VXQTLIBCORE_CHECKSUM_H
