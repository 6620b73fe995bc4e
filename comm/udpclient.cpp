#include "udpclient.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>

namespace VXQtLibCore {

namespace {

// Room for any UDP payload.
constexpr qint64 maxDatagramSize = 65535;

} // namespace

UDPClient::UDPClient(QObject *parent) : ComClient(parent)
{
    connectTimeout = 15000;
}

UDPClient::~UDPClient()
{
    closeSocket();
}

void UDPClient::setBroadcast(quint16 port)
{
    setHost(port, QHostAddress(QHostAddress::Broadcast));
}

void UDPClient::setHost(quint16 port, const QHostAddress &address)
{
    this->address = address;
    host = address.toString();
    this->port = port;
}

bool UDPClient::isOpen() const
{
    return device && device->isOpen();
}

bool UDPClient::isConnected() const
{
    return isOpen() && socket()->state() == QAbstractSocket::ConnectedState && socket()->isValid();
}

bool UDPClient::transmit(const QByteArray &data)
{
    if (!isOpen()) {
        setError(ComError::UnknownSocketError);
        return false;
    }
    if (data.isEmpty())
        return false;
    if (device->write(data) != data.size()) {
        setError(ComError::WriteError);
        return false;
    }
    return true;
}

void UDPClient::setEndpoint(const QString &hostName, int portNumber)
{
    host = hostName;
    port = static_cast<quint16>(portNumber);
    address = QHostAddress(hostName);
}

bool UDPClient::openSocket()
{
    lastError = ComError::NoError;
    if (host.isEmpty())
        return false;

    const QIODevice::OpenMode mode = deviceOpenMode();
    auto *udpSocket = new QUdpSocket(this);
    device = udpSocket;
    udpSocket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    udpSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    udpSocket->connectToHost(host, port, mode, QAbstractSocket::IPv4Protocol);
    if (udpSocket->waitForConnected(connectTimeout)) {
        // The option only reaches the system socket once it exists.
        udpSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(udpSocket, &QAbstractSocket::disconnected, this, &UDPClient::disconnected);
        return true;
    }

    // Report while the socket still exists, so that receivers may inspect it.
    setSocketError(udpSocket->error());
    device = nullptr;
    udpSocket->deleteLater();
    return false;
}

void UDPClient::closeSocket()
{
    lastError = ComError::NoError;
    if (!device)
        return;
    QUdpSocket *udpSocket = socket();
    disconnect(udpSocket, &QAbstractSocket::disconnected, this, &UDPClient::disconnected);
    if (udpSocket->isOpen())
        udpSocket->flush();
    device = nullptr;
    udpSocket->deleteLater();
}

void UDPClient::setSocketError(QAbstractSocket::SocketError error)
{
    setError(socketErrorCode(error));
}

void UDPClient::setStatusError(int status)
{
    switch (status) {
    case -4:
        setError(ComError::WriteError);
        break;
    case -3:
        setError(ComError::ReadError);
        break;
    case -2:
        setError(ComError::NoError);
        break;
    default:
        setError(ComError::InternalError);
        break;
    }
}

QUdpSocket *UDPClient::socket() const
{
    return static_cast<QUdpSocket *>(device);
}

ASyncUDPClient::ASyncUDPClient(QObject *parent) : UDPClient(parent) { }

bool ASyncUDPClient::open()
{
    close();
    if (!openSocket())
        return false;
    connect(socket(), &QIODevice::readyRead, this, &ASyncUDPClient::handleReadyRead);
    return true;
}

void ASyncUDPClient::close()
{
    if (!device)
        return;
    disconnect(socket(), &QIODevice::readyRead, this, &ASyncUDPClient::handleReadyRead);
    closeSocket();
}

bool ASyncUDPClient::waitForBytesWritten(int)
{
    return false;
}

bool ASyncUDPClient::waitForReadyRead(int)
{
    return false;
}

QByteArray ASyncUDPClient::readAll()
{
    return {};
}

void ASyncUDPClient::handleReadyRead()
{
    // A socket without its peer has no system socket left to read from.
    if (!isConnected())
        return;
    // Datagram by datagram, empty ones too; the open mode does not limit
    // these reads. The socket announces nothing more until one of them was
    // made, so a wake-up with nothing pending (the refusal of an earlier
    // datagram, which the first check takes) still reads once, with room for
    // a datagram that arrives in between.
    QUdpSocket *const udpSocket = socket();
    QByteArray data;
    if (!udpSocket->hasPendingDatagrams())
        data = udpSocket->receiveDatagram(maxDatagramSize).data();
    while (udpSocket->hasPendingDatagrams())
        data.append(udpSocket->receiveDatagram().data());
    // A write-only client drops what arrives.
    if (!data.isEmpty() && device->isReadable())
        emit dataReceived(data, this);
}

} // namespace VXQtLibCore
