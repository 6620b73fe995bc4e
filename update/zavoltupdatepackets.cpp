// Building the packet store: enter, init and data packets, and the UDP frames
// that wrap them. Everything a receiver checks is computed here, once, so the
// packet timer only hands stored bytes to the client.

#include "zavoltupdate.h"

#include "aescipher.h"
#include "checksum.h"
#include "cipherkey.h"

#include <QtCore/QDateTime>
#include <QtCore/QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Type bytes of the three packets, written at byte 4 of the header.
constexpr quint8 enterPacketType = 0x05;
constexpr quint8 initPacketType = 0x06;
constexpr quint8 dataPacketType = 0x07;
// Start value of the 16-bit sum in finishPacket.
constexpr quint16 sum16Seed = 0x4242;

// Packet header fields.
constexpr int headerLengthOffset = 2;
constexpr int headerTypeOffset = 4;
constexpr int headerSenderOffset = 9;
constexpr int headerTargetOffset = 14;
constexpr int headerSize = 18;

// Enter and init packets.
constexpr int hardwareOffset = 18;
constexpr int hardwareSize = 12;
constexpr int softwareFromOffset = 30;
constexpr int softwareToOffset = 46;
constexpr int softwareSize = 16;
// Enter and init packets share bytes 18 to 69: hardware at 18–29, software from at 30–45, software
// to at 46–61 and the session id at 62–69.
constexpr int targetSessionIdOffset = 62;

// Init packet.
constexpr int initBlockCountOffset = 70;
constexpr int initDatLengthOffset = 74;
constexpr int initCrcOffset = 78;
// The 512-byte block at 82 ends at 594, exactly where the three check bytes of the 597-byte init
// packet begin.
constexpr int initBlockOffset = 82;

// Data packet.
constexpr int dataSessionIdOffset = 18;
constexpr int dataBlockNumberOffset = 26;
constexpr int dataRemainingOffset = 30;
constexpr int dataBlockLengthOffset = 34;
constexpr int dataCrcOffset = 38;
// 42 + 512 = 554, the first check byte of a 557-byte data packet.
constexpr int dataBlockOffset = 42;

// UDP frame.
constexpr char udpMagic[4] = {'V', 'X', 'Z', 'P'};
constexpr int udpSenderOffset = 4;
constexpr int udpPacketLengthOffset = 16;
// The longest packet, 597 bytes, runs from 444 to 1041, inside the encrypted part of the frame.
constexpr int udpPacketOffset = 444;
// Encryption covers bytes 12 up to the CRC at 1468, which is 1456 bytes or exactly 91 AES blocks;
// the magic and the sender serial therefore stay plain, and no tail is left unencrypted.
constexpr int udpEncryptedOffset = 12;
constexpr int udpCrcOffset = 1468;

template<typename T>
void putLittleEndian(char *at, T value)
{
    qToLittleEndian<T>(value, at);
}

// Values longer than the field are cut to fieldSize bytes.
void copyField(char *field, int fieldSize, const QByteArray &value)
{
    // The packet area is zeroed, so shorter values stay zero-filled.
    std::memcpy(field, value.constData(), std::min(value.size(), fieldSize));
}

// Zero-filled arrays of count elements, or null when count is out of range or
// the memory is not there: a huge BIN must fail the build, not the process.
template<typename T>
std::unique_ptr<T[]> allocateZeroed(qint64 count)
{
    // count times sizeof(T) must fit in size_t; otherwise, as for zero or negative counts, the
    // result is null.
    if (count <= 0 || quint64(count) > std::numeric_limits<std::size_t>::max() / sizeof(T))
        return nullptr;
    // The () value-initializes the array, so every byte starts at zero; the nothrow form returns
    // null instead of throwing.
    return std::unique_ptr<T[]>(new (std::nothrow) T[std::size_t(count)]());
}

} // namespace

// Static, so no two engines in one process get the same id.
QSet<qint64> ZavoltUpdate::issuedSessionIds;

qint64 ZavoltUpdate::issueSessionId()
{
    // A build in the same millisecond as an earlier one waits for the next.
    qint64 id;
    // Busy-waits until the clock shows a millisecond that is not yet in the set.
    do {
        id = QDateTime::currentMSecsSinceEpoch();
    } while (issuedSessionIds.contains(id));
    issuedSessionIds.insert(id);
    return id;
}

void ZavoltUpdate::buildBlock(const char *source, int sourceLength, char *block, int blockLength,
                              quint32 *crc)
{
    // sourceLength is clamped to the range 0 to blockLength, and the rest is zeroed; for example,
    // 276 source bytes leave 236 zero bytes in a 512-byte block.
    const int used = std::clamp(sourceLength, 0, blockLength);
    std::memcpy(block, source, used);
    std::memset(block + used, 0, blockLength - used);
    *crc = VXQtLibCore::crc32Mpeg2(block, blockLength);
    // The CRC is taken over the whole zero-padded plain block before it is encrypted in place; 512
    // bytes are 32 AES blocks, so no tail stays plain.
    AesCipher::encryptInPlace(block, quint64(blockLength));
}

quint8 ZavoltUpdate::xorChecksum(const char *data, unsigned length)
{
    quint8 value = 0;
    for (unsigned i = 0; i < length; ++i)
        value ^= quint8(data[i]);
    return value;
}

// Writes sum16 and xor8, the last three bytes of every packet.
void ZavoltUpdate::finishPacket(char *packet, int size)
{
    // For the 73-byte enter packet, the sum covers bytes 4 to 69 and is stored at 70–71; the xor
    // covers bytes 0 to 71, sum included, and is stored at 72.
    const int sumOffset = size - 3;
    quint16 sum = sum16Seed;
    for (int i = headerTypeOffset; i < sumOffset; ++i)
        sum = quint16(sum + quint8(packet[i]));
    putLittleEndian<quint16>(packet + sumOffset, sum);
    packet[size - 1] = char(xorChecksum(packet, unsigned(size - 1)));
}

void ZavoltUpdate::writeHeader(char *packet, int size, quint8 type) const
{
    packet[0] = char(0x49);
    packet[1] = char(0x01);
    // The length field counts the bytes after the first five: 68 for enter, 592 for init and 552
    // for data packets.
    putLittleEndian<quint16>(packet + headerLengthOffset, quint16(size - 5));
    packet[headerTypeOffset] = char(type);
    std::memcpy(packet + 5, "OTA", 3);
    packet[8] = char(0x21);
    putLittleEndian<qint32>(packet + headerSenderOffset, senderSerial);
    packet[13] = char(0x08);
    putLittleEndian<qint32>(packet + headerTargetOffset, targetSerial);
    static_assert(headerTargetOffset + 4 == headerSize, "header layout");
}

void ZavoltUpdate::writeTargetFields(char *packet) const
{
    copyField(packet + hardwareOffset, hardwareSize, hardwareCode);
    copyField(packet + softwareFromOffset, softwareSize, softwareFrom);
    copyField(packet + softwareToOffset, softwareSize, softwareTo);
    putLittleEndian<qint64>(packet + targetSessionIdOffset, sessionId);
}

void ZavoltUpdate::buildEnterPacket(char *packet) const
{
    writeHeader(packet, enterPacketSize, enterPacketType);
    writeTargetFields(packet);
    finishPacket(packet, enterPacketSize);
}

void ZavoltUpdate::buildInitPacket(char *packet) const
{
    writeHeader(packet, initPacketSize, initPacketType);
    writeTargetFields(packet);
    // Only the first 512 bytes of the DAT go into the init packet; shorter data is zero-padded by
    // buildBlock.
    const int datLength = std::min(datData.size(), blockSize);
    // packetCount - 2 is the number of data packets.
    putLittleEndian<quint32>(packet + initBlockCountOffset, quint32(packetCount - 2));
    putLittleEndian<quint32>(packet + initDatLengthOffset, quint32(datLength));
    quint32 crc = 0;
    buildBlock(datData.constData(), datLength, packet + initBlockOffset, blockSize, &crc);
    putLittleEndian<quint32>(packet + initCrcOffset, crc);
    finishPacket(packet, initPacketSize);
}

void ZavoltUpdate::buildDataPacket(char *packet, int blockNumber) const
{
    const qint64 start = qint64(blockNumber) * blockSize;
    // remaining counts the BIN bytes from this block to the end; a 1300-byte BIN gives block 2 a
    // start of 1024, a remaining count of 276 and a length of 276.
    const int remaining = int(binData.size() - start);
    const int length = std::min(remaining, blockSize);
    writeHeader(packet, dataPacketSize, dataPacketType);
    putLittleEndian<qint64>(packet + dataSessionIdOffset, sessionId);
    putLittleEndian<quint32>(packet + dataBlockNumberOffset, quint32(blockNumber));
    putLittleEndian<quint32>(packet + dataRemainingOffset, quint32(remaining));
    putLittleEndian<quint32>(packet + dataBlockLengthOffset, quint32(length));
    quint32 crc = 0;
    buildBlock(binData.constData() + start, length, packet + dataBlockOffset, blockSize, &crc);
    putLittleEndian<quint32>(packet + dataCrcOffset, crc);
    finishPacket(packet, dataPacketSize);
}

void ZavoltUpdate::clearPacketStore()
{
    udpFrames.reset();
    packetRecords.reset();
    packetCount = 0;
}

bool ZavoltUpdate::buildRecords()
{
    // Reset first, so a failed build leaves nothing of an earlier store.
    packetRecords.reset();
    // Without a key the blocks would go out in plain: build nothing.
    if (!CipherKey::isConfigured()) {
        clearPacketStore();
        return false;
    }

    sessionId = issueSessionId();
    // Ceiling division: 1300 bytes give 3 blocks, and an empty BIN gives none, so only the enter
    // and init packets are built.
    const qint64 blockCount = (qint64(binData.size()) + blockSize - 1) / blockSize;
    const qint64 count = 2 + blockCount;
    // A count beyond int leaves packetRecords null, and the build fails below.
    if (count <= std::numeric_limits<int>::max())
        packetRecords = allocateZeroed<PacketRecord>(count);
    if (!packetRecords) {
        clearPacketStore();
        return false;
    }
    packetCount = int(count);

    emit ConfigureProgress(packetCount);

    buildEnterPacket(packetRecords[0].bytes);
    packetRecords[0].length = enterPacketSize;
    // Progress runs 1, 2 and then k + 3, ending at packetCount.
    emit SetProgress(1);

    buildInitPacket(packetRecords[1].bytes);
    packetRecords[1].length = initPacketSize;
    emit SetProgress(2);

    for (int k = 0; k < blockCount; ++k) {
        PacketRecord &record = packetRecords[k + 2];
        buildDataPacket(record.bytes, k);
        record.length = dataPacketSize;
        emit SetProgress(k + 3);
    }
    return true;
}

bool ZavoltUpdate::buildUdpFrames()
{
    udpFrames.reset();
    if (!buildRecords())
        return false;

    emit ConfigureProgress(packetCount);

    udpFrames = allocateZeroed<UdpFrame>(packetCount);
    if (!udpFrames) {
        clearPacketStore();
        return false;
    }

    for (int i = 0; i < packetCount; ++i) {
        emit SetProgress(i);
        const PacketRecord &record = packetRecords[i];
        char *frame = udpFrames[i].bytes;
        std::memcpy(frame, udpMagic, sizeof udpMagic);
        putLittleEndian<qint32>(frame + udpSenderOffset, senderSerial);
        putLittleEndian<quint32>(frame + udpPacketLengthOffset, record.length);
        std::memcpy(frame + udpPacketOffset, record.bytes, record.length);
        // The packet, whose blocks buildBlock has already encrypted, is encrypted again here
        // together with the length field.
        AesCipher::encryptInPlace(frame + udpEncryptedOffset,
                                  quint64(udpCrcOffset - udpEncryptedOffset));
        // The CRC covers the frame as sent, encrypted bytes included.
        putLittleEndian<quint32>(frame + udpCrcOffset,
                                 VXQtLibCore::crc32Mpeg2(frame, udpCrcOffset));
    }
    emit SetProgress(packetCount);

    // On UDP the waits leave out the time the repeats take, never going
    // below 10 ms.
    const qint64 repeatTime = qint64(packetRepeatCount) * packetRepeatTimeout;
    // Example: 2 repeats 10 ms apart take 20 ms, so waits of 2500 and 80 become 2480 and 60.
    for (int *wait :
         {&enterPacketTimeout, &initPacketTimeout, &genericPacketTimeout, &firstPacketTimeout}) {
        *wait = int(std::max<qint64>(10, *wait - repeatTime));
    }
    return true;
}
