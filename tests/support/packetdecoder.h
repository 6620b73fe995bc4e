#ifndef PACKETDECODER_H
#define PACKETDECODER_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

// One update packet as a receiver sees it. errors lists every field, check
// or padding that is not what a receiver accepts; empty means the packet is
// sound.
struct DecodedPacket
{
    enum Type { Enter = 0x05, Init = 0x06, Data = 0x07 };

    QStringList errors;
    int type = 0;
    qint32 senderSerial = 0;
    qint32 targetSerial = 0;
    qint64 sessionId = 0;

    // Enter and init packets.
    QByteArray hardware; // 12 bytes
    QByteArray softwareFrom; // 16 bytes
    QByteArray softwareTo; // 16 bytes

    // Init packet.
    quint32 dataBlockCount = 0;
    quint32 datLength = 0;

    // Data packet.
    quint32 blockNumber = 0;
    quint32 remaining = 0;
    quint32 blockLength = 0;

    // Init and data packets: the stored CRC and the decrypted 512-byte block.
    quint32 crc = 0;
    QByteArray plainBlock;

    bool isValid() const { return errors.isEmpty(); }
    // 0 enter, 1 init, 2 + block number for data; -1 for an unknown type.
    int packetIndex() const;
    // The payload bytes the block carries (DAT or BIN bytes without padding).
    QByteArray payload() const;
};

// One UDP frame: its own fields and the packet it wraps.
struct DecodedFrame
{
    QStringList errors;
    qint32 senderSerial = 0;
    quint32 packetLength = 0;
    QByteArray packet;

    bool isValid() const { return errors.isEmpty(); }
};

// The DAT and BIN contents put back together from the packets of one update.
struct Reassembly
{
    QStringList errors;
    QByteArray dat;
    QByteArray bin;
    qint64 sessionId = 0;

    bool isValid() const { return errors.isEmpty(); }
};

// Checks update packets and UDP frames byte by byte, decrypting with the
// OpenSSL reference cipher and checking CRCs with a bitwise CRC of its own, so
// it shares no code with what it checks.
class PacketDecoder
{
public:
    static constexpr int blockSize = 512;
    static constexpr int enterSize = 73;
    static constexpr int initSize = 597;
    static constexpr int dataSize = 557;
    static constexpr int frameSize = 1472;

    PacketDecoder(const QByteArray &key, const QByteArray &iv);

    DecodedPacket decodePacket(const QByteArray &bytes) const;
    DecodedFrame decodeFrame(const QByteArray &bytes) const;
    // A plain packet or a UDP frame (told apart by size); the packet of a
    // frame is decoded after the frame, and the frame's errors come first.
    DecodedPacket decodeAny(const QByteArray &bytes) const;

    // Cuts a byte stream from a serial line into packets by their header
    // length fields. Bytes that do not start a whole packet stay in *rest.
    static QList<QByteArray> splitStream(const QByteArray &stream, QByteArray *rest = nullptr);
    // Cuts a stream into packets and decodes each one. *error gets the first
    // fault, a packet's errors or bytes that make no whole packet, unless it
    // holds one already.
    QList<DecodedPacket> decodeStream(const QByteArray &stream, QString *error) const;

    // Puts the DAT block and the BIN blocks back together. Every block must be
    // present, copies must be identical, and all packets must share one
    // session id and agree on the block count.
    static Reassembly reassemble(const QList<DecodedPacket> &packets);

    // CRC-32/MPEG-2, bit by bit.
    static quint32 referenceCrc(const char *data, int length);

private:
    QByteArray decrypt(const QByteArray &data) const;
    void decodeBlock(const QByteArray &bytes, int crcOffset, int blockOffset, quint32 usedLength,
                     DecodedPacket *packet) const;

    QByteArray key;
    QByteArray iv;
};

#endif // PACKETDECODER_H
