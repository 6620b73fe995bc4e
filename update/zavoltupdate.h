#ifndef ZAVOLTUPDATE_H
#define ZAVOLTUPDATE_H

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <memory>

class QTimer;

namespace VXQtLibCore {
class ComClient;
}

// The over-the-air update engine: builds the enter, init and data packets of
// one update (and, for UDP, the frames wrapping them) once at prepare time, then
// sends them one by one through a borrowed client under a single-shot timer, in
// rounds, reporting progress by signals.
//
// mode 0 is broadcast (enter packet, repeats, re-sends of packets 0 and 1),
// mode 1 direct; transport 0 sends UDP frames, transport 1 plain packets.
class ZavoltUpdate : public QObject
{
    Q_OBJECT

public:
    static constexpr int blockSize = 512;
    static constexpr int enterPacketSize = 73;
    static constexpr int initPacketSize = 597;
    static constexpr int dataPacketSize = 557;
    static constexpr int udpFrameSize = 1472;

    ZavoltUpdate(int mode, int transport, QObject *parent = nullptr);
    ~ZavoltUpdate() override;

    void setTargetInfo(const QByteArray &hardware, const QByteArray &softwareFrom,
                       const QByteArray &softwareTo);
    void setDatData(const QByteArray &data);
    void setBinData(const QByteArray &data);
    // Comma-separated packet indices; parts that are not decimal numbers are
    // dropped.
    void setSkipPackets(bool enabled, const QString &list);

    // Builds the whole packet store. Fails, leaving no store, when no cipher
    // key is configured or the store cannot be allocated.
    bool prepare();
    // Starts (or restarts) a run from the first packet of a round; false when
    // nothing is prepared.
    bool start();
    void stop();
    // There is no update package format: writes nothing and returns false.
    bool writePackage(const QString &fileName);

    // Borrowed; the owner writes null here to stop a run.
    VXQtLibCore::ComClient *client = nullptr;
    int enterPacketTimeout = 2500;
    int initPacketTimeout = 500;
    int genericPacketTimeout = 80;
    int firstPacketTimeout = 160;
    int packetRepeatCount = 0;
    int packetRepeatTimeout = 10;
    qint32 targetSerial = -1;
    qint32 senderSerial = -1;

signals:
    void SetProgress(int packetNumber);
    void ConfigureProgress(int maxValue);
    void UpdateFinished();

private slots:
    void packetTimerTimeout();

private:
    struct PacketRecord
    {
        quint32 length;
        char bytes[initPacketSize]; // room for the longest packet
    };
    struct UdpFrame
    {
        char bytes[udpFrameSize];
    };

    bool buildRecords();
    bool buildUdpFrames();
    void clearPacketStore();
    void buildEnterPacket(char *packet) const;
    void buildInitPacket(char *packet) const;
    void buildDataPacket(char *packet, int blockNumber) const;
    void writeHeader(char *packet, int size, quint8 type) const;
    void writeTargetFields(char *packet) const;
    int firstPacketIndex() const;
    void sendPacket(int index);

    static qint64 issueSessionId();
    static void buildBlock(const char *source, int sourceLength, char *block, int blockLength,
                           quint32 *crc);
    static quint8 xorChecksum(const char *data, unsigned length);
    static void finishPacket(char *packet, int size);

    const int mode;
    const int transport;
    QByteArray hardwareCode;
    QByteArray softwareFrom;
    QByteArray softwareTo;
    std::unique_ptr<UdpFrame[]> udpFrames;
    std::unique_ptr<PacketRecord[]> packetRecords;
    qint64 sessionId = 0;
    int packetIndex = 0;
    int packetCount = 0;

public:
    // Rounds to send; 0 or less sends without end.
    int transferRounds = -1;

private:
    int roundsDone = 0;
    int repeatsDone = 0;
    bool skipEnabled = false;
    QByteArray datData;
    QByteArray binData;
    QSet<int> skipPackets;
    QTimer *packetTimer = nullptr;

    // Every session id issued in this run of the program, by any engine.
    static QSet<qint64> issuedSessionIds;

    // Tests read the packet store through this.
    friend class ZavoltUpdateTestAccess;
};

#endif // ZAVOLTUPDATE_H
