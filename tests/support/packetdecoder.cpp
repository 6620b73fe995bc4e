/*
 * Checks the packets and frames of a transfer session against a reference encoding, collecting
 * every deviation as text in an errors list rather than stopping at the first. decodePacket checks
 * a bare packet's header, sum16 and xor8 trailer and type-specific fields, with decodeBlock
 * decrypting and CRC-checking the block it carries. decodeFrame unwraps the encrypted,
 * CRC-protected container around one packet, and decodeAny chooses between the two by size.
 * splitStream and decodeStream cut a byte stream into packets by their length fields, and
 * reassemble joins a session's decoded packets back into the DAT and BIN contents.
 */
#include "packetdecoder.h"

#include "referencecipher.h"

#include <QtCore/QMap>
#include <QtCore/QtEndian>

namespace {

// Reads a T stored little-endian at offset, e.g. bytes 34 12 read as a quint16 give 0x1234.
template<typename T>
T readField(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<T>(bytes.constData() + offset);
}

// True when the bytes from from up to to - 1 are all zero; an empty range counts as all zero.
bool allZero(const QByteArray &bytes, int from, int to)
{
    for (int i = from; i < to; ++i) {
        if (bytes.at(i) != 0)
            return false;
    }
    return true;
}

// The one size each packet type must have; -1 for an unknown type, which no real size equals, so
// decodePacket reports it as a type and size mismatch.
int expectedSize(int type)
{
    switch (type) {
    case DecodedPacket::Enter:
        return PacketDecoder::enterSize;
    case DecodedPacket::Init:
        return PacketDecoder::initSize;
    case DecodedPacket::Data:
        return PacketDecoder::dataSize;
    default:
        return -1;
    }
}

// Eight hex digits with leading zeros, e.g. 0x0000beef, so expected and actual CRCs line up in
// messages.
QString hex(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

} // namespace

// Position in a session's order: Enter 0, Init 1, then Data block 3 at 5; -1 for any other type.
int DecodedPacket::packetIndex() const
{
    switch (type) {
    case Enter:
        return 0;
    case Init:
        return 1;
    case Data:
        return 2 + int(blockNumber);
    default:
        return -1;
    }
}

// The meaningful bytes of the decrypted block: datLength for Init, blockLength otherwise, never
// more than blockSize.
QByteArray DecodedPacket::payload() const
{
    const quint32 used = type == Init ? datLength : blockLength;
    return plainBlock.left(int(qMin<quint32>(used, PacketDecoder::blockSize)));
}

PacketDecoder::PacketDecoder(const QByteArray &key, const QByteArray &iv) : key(key), iv(iv) { }

// Bitwise CRC-32 with polynomial 0x04C11DB7, starting from all ones, bits taken most significant
// first and the register returned as is, with no reflection or final XOR; an empty input gives
// 0xFFFFFFFF.
quint32 PacketDecoder::referenceCrc(const char *data, int length)
{
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = (quint8(data[i]) >> bit) & 1;
            const bool top = crc & 0x80000000u;
            crc <<= 1;
            if (in != top)
                crc ^= 0x04C11DB7u;
        }
    }
    return crc;
}

QByteArray PacketDecoder::decrypt(const QByteArray &data) const
{
    return ReferenceCipher::decryptCbc(key, iv, data);
}

// Fills crc and plainBlock from a packet's CRC field and encrypted block, then checks the CRC over
// the whole plaintext block and that the bytes past usedLength are zero padding.
void PacketDecoder::decodeBlock(const QByteArray &bytes, int crcOffset, int blockOffset,
                                quint32 usedLength, DecodedPacket *packet) const
{
    packet->crc = readField<quint32>(bytes, crcOffset);
    packet->plainBlock = decrypt(bytes.mid(blockOffset, blockSize));
    if (packet->plainBlock.size() != blockSize) {
        packet->errors << QStringLiteral("block does not decrypt");
        // Zeros in place of a failed decryption keep plainBlock blockSize long for payload() and
        // for the comparisons in reassemble; the CRC and padding checks are skipped.
        packet->plainBlock = QByteArray(blockSize, '\0');
        return;
    }
    const quint32 crc = referenceCrc(packet->plainBlock.constData(), blockSize);
    if (crc != packet->crc)
        packet->errors
                << QStringLiteral("block CRC %1, expected %2").arg(hex(packet->crc), hex(crc));
    // Skipped when usedLength exceeds blockSize, which both callers report as a length error of
    // their own.
    if (usedLength <= quint32(blockSize)
        && !allZero(packet->plainBlock, int(usedLength), blockSize))
        packet->errors << QStringLiteral("block not zero after its %1 bytes").arg(usedLength);
}

DecodedPacket PacketDecoder::decodePacket(const QByteArray &bytes) const
{
    DecodedPacket packet;
    const int size = bytes.size();
    // The 18 header bytes, the two sum16 bytes and the last byte must all be present before any
    // field is read.
    if (size < 18 + 3) {
        packet.errors << QStringLiteral("packet of %1 bytes is too short").arg(size);
        return packet;
    }
    packet.type = quint8(bytes.at(4));
    // Every field sits at a fixed offset for its type, so a size that does not match stops
    // decoding with this one error; the checks after it only add errors and carry on.
    if (expectedSize(packet.type) != size) {
        packet.errors << QStringLiteral("type 0x%1 in a packet of %2 bytes")
                                 .arg(packet.type, 2, 16)
                                 .arg(size);
        return packet;
    }

    if (quint8(bytes.at(0)) != 0x49 || quint8(bytes.at(1)) != 0x01)
        packet.errors << QStringLiteral("start bytes are not 49 01");
    // The length field counts all but 5 bytes, e.g. a 105-byte packet carries 100; splitStream
    // cuts by the same rule.
    if (readField<quint16>(bytes, 2) != size - 5)
        packet.errors << QStringLiteral("length field %1, expected %2")
                                 .arg(readField<quint16>(bytes, 2))
                                 .arg(size - 5);
    if (bytes.mid(5, 3) != "OTA")
        packet.errors << QStringLiteral("no OTA tag");
    if (quint8(bytes.at(8)) != 0x21)
        packet.errors << QStringLiteral("byte 8 is not 0x21");
    if (quint8(bytes.at(13)) != 0x08)
        packet.errors << QStringLiteral("byte 13 is not 0x08");
    packet.senderSerial = readField<qint32>(bytes, 9);
    packet.targetSerial = readField<qint32>(bytes, 14);

    // 0x4242 plus bytes 4 up to the sum field, modulo 65536.
    quint16 sum = 0x4242;
    for (int i = 4; i < size - 3; ++i)
        sum = quint16(sum + quint8(bytes.at(i)));
    if (readField<quint16>(bytes, size - 3) != sum)
        packet.errors << QStringLiteral("sum16 %1, expected %2")
                                 .arg(readField<quint16>(bytes, size - 3))
                                 .arg(sum);
    // The XOR of all bytes, the last included, must be zero.
    quint8 xorAll = 0;
    for (char byte : bytes)
        xorAll ^= quint8(byte);
    if (xorAll != 0)
        packet.errors << QStringLiteral("xor8 does not cancel");

    if (packet.type == DecodedPacket::Data) {
        packet.sessionId = readField<qint64>(bytes, 18);
        packet.blockNumber = readField<quint32>(bytes, 26);
        packet.remaining = readField<quint32>(bytes, 30);
        packet.blockLength = readField<quint32>(bytes, 34);
        // A block carries min(remaining, blockSize) bytes: a full block while more than blockSize
        // remain, exactly the rest in the last one.
        if (packet.remaining == 0
            || packet.blockLength != qMin<quint32>(packet.remaining, blockSize))
            packet.errors << QStringLiteral("block length %1 with %2 bytes remaining")
                                     .arg(packet.blockLength)
                                     .arg(packet.remaining);
        decodeBlock(bytes, 38, 42, packet.blockLength, &packet);
        return packet;
    }

    // Enter and Init share the layout up to the session id at 62; only Init goes on with the block
    // count, DAT length, CRC and an encrypted block at 82.
    packet.hardware = bytes.mid(18, 12);
    packet.softwareFrom = bytes.mid(30, 16);
    packet.softwareTo = bytes.mid(46, 16);
    packet.sessionId = readField<qint64>(bytes, 62);
    if (packet.type == DecodedPacket::Init) {
        packet.dataBlockCount = readField<quint32>(bytes, 70);
        packet.datLength = readField<quint32>(bytes, 74);
        if (packet.datLength > quint32(blockSize))
            packet.errors << QStringLiteral("DAT length %1").arg(packet.datLength);
        decodeBlock(bytes, 78, 82, packet.datLength, &packet);
    }
    return packet;
}

DecodedFrame PacketDecoder::decodeFrame(const QByteArray &bytes) const
{
    DecodedFrame frame;
    if (bytes.size() != frameSize) {
        frame.errors << QStringLiteral("frame of %1 bytes").arg(bytes.size());
        return frame;
    }
    if (bytes.left(4) != "VXZP")
        frame.errors << QStringLiteral("no VXZP magic");
    frame.senderSerial = readField<qint32>(bytes, 4);
    if (!allZero(bytes, 8, 12))
        frame.errors << QStringLiteral("bytes 8 to 11 are not zero");
    // CRC over the first 1468 bytes, stored right after them.
    const quint32 crc = referenceCrc(bytes.constData(), 1468);
    if (readField<quint32>(bytes, 1468) != crc)
        frame.errors << QStringLiteral("frame CRC %1, expected %2")
                                .arg(hex(readField<quint32>(bytes, 1468)), hex(crc));

    // Twelve zero bytes in front of the decrypted part keep offsets in inner equal to frame
    // offsets, so the packet starts at 444 in both.
    const QByteArray inner = QByteArray(12, '\0') + decrypt(bytes.mid(12, 1456));
    if (inner.size() != 12 + 1456) {
        frame.errors << QStringLiteral("frame does not decrypt");
        return frame;
    }
    if (!allZero(inner, 12, 16))
        frame.errors << QStringLiteral("bytes 12 to 15 are not zero");
    frame.packetLength = readField<quint32>(inner, 16);
    // Only the three packet sizes are accepted; any other length could put packetEnd past inner,
    // so decoding stops here.
    if (frame.packetLength != quint32(enterSize) && frame.packetLength != quint32(initSize)
        && frame.packetLength != quint32(dataSize)) {
        frame.errors << QStringLiteral("packet length %1").arg(frame.packetLength);
        return frame;
    }
    if (!allZero(inner, 20, 444))
        frame.errors << QStringLiteral("bytes 20 to 443 are not zero");
    const int packetEnd = 444 + int(frame.packetLength);
    if (!allZero(inner, packetEnd, 1468))
        frame.errors << QStringLiteral("bytes after the packet are not zero");
    frame.packet = inner.mid(444, int(frame.packetLength));
    return frame;
}

DecodedPacket PacketDecoder::decodeAny(const QByteArray &bytes) const
{
    // An input of frameSize bytes is taken as a frame, any other as a bare packet.
    if (bytes.size() != frameSize)
        return decodePacket(bytes);
    const DecodedFrame frame = decodeFrame(bytes);
    DecodedPacket packet = decodePacket(frame.packet);
    // The final order is frame errors, then a sender mismatch between frame header and packet,
    // then the packet's own errors.
    if (frame.senderSerial != packet.senderSerial)
        packet.errors.prepend(QStringLiteral("frame sender differs from packet sender"));
    packet.errors = frame.errors + packet.errors;
    return packet;
}

QList<QByteArray> PacketDecoder::splitStream(const QByteArray &stream, QByteArray *rest)
{
    QList<QByteArray> packets;
    int at = 0;
    // Four bytes are needed to read the length field at offset 2; each packet spans that value
    // plus 5, so every step moves at least 5 bytes.
    while (stream.size() - at >= 4) {
        const int size = readField<quint16>(stream, at + 2) + 5;
        // A packet not yet whole ends the split; it and everything after it go to rest.
        if (stream.size() - at < size)
            break;
        packets << stream.mid(at, size);
        at += size;
    }
    if (rest)
        *rest = stream.mid(at);
    return packets;
}

QList<DecodedPacket> PacketDecoder::decodeStream(const QByteArray &stream, QString *error) const
{
    QByteArray rest;
    QList<DecodedPacket> packets;
    for (const QByteArray &bytes : splitStream(stream, &rest)) {
        const DecodedPacket packet = decodePacket(bytes);
        // Only the first problem is kept: a non-empty *error is left alone, so error must point to
        // a string, empty unless an earlier problem should stand.
        if (!packet.isValid() && error->isEmpty())
            *error = packet.errors.join(QLatin1String("; "));
        packets << packet;
    }
    if (!rest.isEmpty() && error->isEmpty())
        *error = QStringLiteral("%1 bytes that are no whole packet").arg(rest.size());
    return packets;
}

// Takes the session id from the first packet, keeps the last Init and the last copy of each Data
// block, then builds dat from Init and bin from blocks 0 to dataBlockCount - 1 in order.
Reassembly PacketDecoder::reassemble(const QList<DecodedPacket> &packets)
{
    Reassembly result;
    QMap<quint32, DecodedPacket> blocks;
    const DecodedPacket *init = nullptr;
    bool first = true;
    for (const DecodedPacket &packet : packets) {
        if (first) {
            result.sessionId = packet.sessionId;
            first = false;
        } else if (packet.sessionId != result.sessionId) {
            result.errors
                    << QStringLiteral("packet %1 has another session id").arg(packet.packetIndex());
        }
        if (packet.type == DecodedPacket::Init) {
            // Repeated Init packets pass when their plaintext blocks match.
            if (init && init->plainBlock != packet.plainBlock)
                result.errors << QStringLiteral("init packets differ");
            init = &packet;
        } else if (packet.type == DecodedPacket::Data) {
            const auto known = blocks.constFind(packet.blockNumber);
            // Resent blocks pass when identical; the last copy replaces the earlier one.
            if (known != blocks.constEnd() && known->plainBlock != packet.plainBlock)
                result.errors
                        << QStringLiteral("copies of block %1 differ").arg(packet.blockNumber);
            blocks.insert(packet.blockNumber, packet);
        }
    }
    if (!init) {
        result.errors << QStringLiteral("no init packet");
        // Without an Init packet there is no block count, so neither dat nor bin is built.
        return result;
    }
    result.dat = init->payload();

    const quint32 count = init->dataBlockCount;
    // Blocks numbered at or past count are counted here but never added to bin.
    if (quint32(blocks.size()) != count)
        result.errors << QStringLiteral("%1 data blocks, init packet says %2")
                                 .arg(blocks.size())
                                 .arg(count);
    quint32 expectedRemaining = 0;
    for (quint32 k = 0; k < count; ++k) {
        const auto block = blocks.constFind(k);
        // A missing block leaves expectedRemaining unchanged, so the next present block is
        // compared with the count from before the gap.
        if (block == blocks.constEnd()) {
            result.errors << QStringLiteral("block %1 missing").arg(k);
            continue;
        }
        // Block 0 sets the BIN total; each later block must report it minus the lengths before it,
        // e.g. 2500 remaining and 1000 carried by block 0 means block 1 must say 1500.
        if (k == 0)
            expectedRemaining = block->remaining;
        if (block->remaining != expectedRemaining)
            result.errors << QStringLiteral("block %1 says %2 bytes remaining, expected %3")
                                     .arg(k)
                                     .arg(block->remaining)
                                     .arg(expectedRemaining);
        // Clamped at zero so a block longer than what remains cannot wrap the unsigned count.
        expectedRemaining -= qMin(expectedRemaining, block->blockLength);
        result.bin += block->payload();
    }
    // A remainder means block 0 announced more bytes than the blocks carried.
    if (expectedRemaining != 0)
        result.errors << QStringLiteral("%1 BIN bytes never sent").arg(expectedRemaining);
    return result;
}
