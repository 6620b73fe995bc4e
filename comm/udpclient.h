#ifndef VXQTLIBCORE_UDPCLIENT_H
#define VXQTLIBCORE_UDPCLIENT_H

#include "comclient.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QUdpSocket>

namespace VXQtLibCore {

// A client that sends each packet as one UDP datagram to one remote address
// and port.
class UDPClient : public ComClient
{
    Q_OBJECT
public:
    explicit UDPClient(QObject *parent = nullptr);
    ~UDPClient() override;

    // Sends to the IPv4 broadcast address on the given port.
    void setBroadcast(quint16 port);
    void setHost(quint16 port, const QHostAddress &address);

    bool isOpen() const override;
    bool isConnected() const override;
    bool transmit(const QByteArray &data) override;
    // The host as text and the port; ports above 65535 keep their low 16 bits.
    void setEndpoint(const QString &hostName, int portNumber) override;

protected:
    bool openSocket();
    void closeSocket();
    void setSocketError(QAbstractSocket::SocketError error);
    void setStatusError(int status);
    QUdpSocket *socket() const;

    quint16 port = 0;
    QHostAddress address;
    QString host;
};

// A UDP client that announces received datagrams through dataReceived().
class ASyncUDPClient : public UDPClient
{
    Q_OBJECT
public:
    explicit ASyncUDPClient(QObject *parent = nullptr);

    bool open() override;
    void close() override;
    bool waitForBytesWritten(int msecs) override;
    bool waitForReadyRead(int msecs) override;
    QByteArray readAll() override;

private slots:
    void handleReadyRead();
};

} // namespace VXQtLibCore

#endif // VXQTLIBCORE_UDPCLIENT_H
