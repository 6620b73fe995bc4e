// Packet and UDP frame building on arbitrary target fields, serials, DAT
// and BIN contents, checked by the independent packet decoder: every packet
// must be sound, carry the fields as the format stores them, and the
// packets together must give back the DAT block and the whole BIN.

#include "fuzzsupport.h"

#include "cipherkey.h"
#include "packetdecoder.h"
#include "testdata.h"
#include "zavoltupdate.h"
#include "zavoltupdatetesting.h"

#include <QtCore/QList>

namespace {

using Access = ZavoltUpdateTestAccess;

// Bounded so that a run stays fast; still past the block size for the DAT
// and over many blocks for the BIN.
constexpr int maxDatSize = 3 * ZavoltUpdate::blockSize;
constexpr int maxBinSize = 16 * ZavoltUpdate::blockSize;
constexpr int maxFieldSize = 24;

// A fixed key of CipherKey::keySize bytes built from each byte's index, so every run and the
// static decoder share one key; char() keeps only the low byte, so i = 1 gives 0x11 + 3 = 0x14.
QByteArray testKey()
{
    QByteArray key(CipherKey::keySize, '\0');
    for (int i = 0; i < key.size(); ++i)
        key[i] = char(0x11 * i + 3);
    return key;
}

QByteArray testIv()
{
    QByteArray iv(CipherKey::ivSize, '\0');
    for (int i = 0; i < iv.size(); ++i)
        iv[i] = char(0xf0 - 7 * i);
    return iv;
}

// The fields one run draws from the input; mode and transport are each 0 or 1, since only one bit
// of the flags byte goes to each.
struct Inputs
{
    int mode;
    int transport;
    qint32 senderSerial;
    qint32 targetSerial;
    QByteArray hardware;
    QByteArray softwareFrom;
    QByteArray softwareTo;
    QByteArray dat;
    QByteArray bin;
};

// Fields are read in a fixed order from the front of the input. A length byte of 60 gives 60 % 25
// = 10 bytes of target field. The DAT and BIN keep their drawn length even when the input runs
// out, because takeSized fills the rest with a pattern.
Inputs takeInputs(FuzzInput &input)
{
    Inputs inputs;
    const quint8 flags = input.takeByte();
    inputs.mode = flags & 1;
    inputs.transport = (flags >> 1) & 1;
    inputs.senderSerial = input.takeInteger<qint32>();
    inputs.targetSerial = input.takeInteger<qint32>();
    inputs.hardware = input.takeBytes(input.takeByte() % (maxFieldSize + 1));
    inputs.softwareFrom = input.takeBytes(input.takeByte() % (maxFieldSize + 1));
    inputs.softwareTo = input.takeBytes(input.takeByte() % (maxFieldSize + 1));
    inputs.dat = input.takeSized(maxDatSize);
    inputs.bin = input.takeSized(maxBinSize);
    return inputs;
}

// Data packets start at index 2, so packet i carries the BIN from (i - 2) blocks in. With a BIN of
// 2 * blockSize + 1 bytes, packet 4 starts at 2 * blockSize, reports 1 byte remaining and carries
// that one byte.
void checkPacket(const DecodedPacket &packet, int index, const Inputs &inputs, int packetCount)
{
    if (!packet.isValid()) {
        for (const QString &error : packet.errors)
            std::fprintf(stderr, "packet %d: %s\n", index, qPrintable(error));
    }
    FUZZ_CHECK(packet.isValid());
    FUZZ_CHECK(packet.packetIndex() == index);
    FUZZ_CHECK(packet.senderSerial == inputs.senderSerial);
    FUZZ_CHECK(packet.targetSerial == inputs.targetSerial);
    if (packet.type == DecodedPacket::Data) {
        const qint64 start = qint64(index - 2) * ZavoltUpdate::blockSize;
        FUZZ_CHECK(packet.remaining == quint32(inputs.bin.size() - start));
        FUZZ_CHECK(packet.payload() == inputs.bin.mid(int(start), ZavoltUpdate::blockSize));
        return;
    }
    // The two packets before the data carry the target fields padded to 12, 16 and 16 bytes.
    FUZZ_CHECK(packet.hardware == padded(inputs.hardware, 12));
    FUZZ_CHECK(packet.softwareFrom == padded(inputs.softwareFrom, 16));
    FUZZ_CHECK(packet.softwareTo == padded(inputs.softwareTo, 16));
    if (packet.type == DecodedPacket::Init) {
        // Only the first block of the DAT is counted, so a longer DAT is cut to one block.
        FUZZ_CHECK(packet.dataBlockCount == quint32(packetCount - 2));
        FUZZ_CHECK(packet.datLength == quint32(qMin(inputs.dat.size(), ZavoltUpdate::blockSize)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built once for the whole fuzzing run; the global key is configured again each run so the
    // engine encrypts with the very pair the decoder decrypts with.
    static const QByteArray key = testKey();
    static const QByteArray iv = testIv();
    static const PacketDecoder decoder(key, iv);
    FUZZ_CHECK(CipherKey::configure(key, iv));

    FuzzInput input(data, size);
    const Inputs inputs = takeInputs(input);

    ZavoltUpdate engine(inputs.mode, inputs.transport);
    engine.senderSerial = inputs.senderSerial;
    engine.targetSerial = inputs.targetSerial;
    engine.setTargetInfo(inputs.hardware, inputs.softwareFrom, inputs.softwareTo);
    engine.setDatData(inputs.dat);
    engine.setBinData(inputs.bin);
    FUZZ_CHECK(engine.prepare());

    // Rounded up, so a BIN one byte past a block needs two blocks, and an empty BIN gives none and
    // just the two leading packets.
    const int blocks = (inputs.bin.size() + ZavoltUpdate::blockSize - 1) / ZavoltUpdate::blockSize;
    const int count = Access::packetCount(engine);
    FUZZ_CHECK(count == 2 + blocks);
    // Only transport 0 wraps records in UDP frames.
    FUZZ_CHECK(Access::hasFrames(engine) == (inputs.transport == 0));

    QList<DecodedPacket> packets;
    for (int i = 0; i < count; ++i) {
        const QByteArray record = Access::record(engine, i);
        if (inputs.transport == 0) {
            // The frame wraps the very packet the record holds.
            const QByteArray frame = Access::frame(engine, i);
            FUZZ_CHECK(decoder.decodeFrame(frame).packet == record);
            packets << decoder.decodeAny(frame);
        } else {
            packets << decoder.decodePacket(record);
        }
        checkPacket(packets.last(), i, inputs, count);
    }

    // Reassembly works on all packets together: the DAT must come back cut to one block and the
    // BIN whole.
    const Reassembly reassembly = PacketDecoder::reassemble(packets);
    FUZZ_CHECK(reassembly.isValid());
    FUZZ_CHECK(reassembly.sessionId > 0);
    FUZZ_CHECK(reassembly.dat == inputs.dat.left(ZavoltUpdate::blockSize));
    FUZZ_CHECK(reassembly.bin == inputs.bin);
    return 0;
}
