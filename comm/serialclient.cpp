#include "serialclient.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace VXQtLibCore {

namespace {

// The pause before reading resumes after a passing error. An error that comes
// back on every read then costs about a hundred wake-ups a second, one per
// pause, instead of a busy loop, while the terminal keeps what arrives
// meanwhile.
constexpr int readingResumeDelayMs = 10;

// Whether the system has hung up the port's terminal. A vanished device
// (a USB adapter pulled, the far end of a pseudo-terminal closed) leaves the
// descriptor open but hung up: poll reports POLLHUP and POLLERR and read()
// returns 0. The label Qt gives that read depends on whatever errno was left
// behind, so it cannot tell a vanished device from a live one.
bool isHungUp(const QSerialPort &port)
{
    pollfd watched{int(port.handle()), 0, 0};
    int ready = 0;
    do
        ready = ::poll(&watched, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready > 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

class SerialClient::PortSignalScope
{
public:
    explicit PortSignalScope(SerialClient *client) : client(client) { ++client->portSignalDepth; }
    ~PortSignalScope() { --client->portSignalDepth; }
    PortSignalScope(const PortSignalScope &) = delete;
    PortSignalScope &operator=(const PortSignalScope &) = delete;

private:
    SerialClient *const client;
};

SerialClient::SerialClient(QObject *parent) : ComClient(parent)
{
    readingResumer.setSingleShot(true);
    readingResumer.setInterval(readingResumeDelayMs);
    connect(&readingResumer, &QTimer::timeout, this, &SerialClient::resumeReading);
}

SerialClient::~SerialClient()
{
    closePort();
}

bool SerialClient::isOpen() const
{
    return device && device->isOpen();
}

bool SerialClient::isConnected() const
{
    return isOpen();
}

bool SerialClient::transmit(const QByteArray &data)
{
    if (!isOpen()) {
        setError(ComError::OpenFailedError);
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

void SerialClient::setEndpoint(const QString &name, int rate)
{
    portName = name;
    baudRate = rate;
}

QStringList SerialClient::availablePorts()
{
    QStringList names;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        names.append(info.portName());
    return sortedPortNames(names);
}

QStringList SerialClient::sortedPortNames(QStringList names)
{
    std::sort(names.begin(), names.end());
    return names;
}

bool SerialClient::openPort()
{
    lastError = ComError::NoError;
    if (portName.isEmpty() || baudRate <= 0)
        return false;

    auto *port = new QSerialPort(this);
    device = port;
    port->setPortName(portName);
    port->setBaudRate(baudRate, QSerialPort::AllDirections);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setDataBits(QSerialPort::Data8);
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (port->open(deviceOpenMode())) {
        connect(port, &QSerialPort::errorOccurred, this, &SerialClient::handlePortError);
        return true;
    }

    // Report while the port still exists, so that receivers may inspect it,
    // but no longer as the client's device: a receiver that closes or reopens
    // the client must neither release this port nor lose the one it opens.
    device = nullptr;
    setSerialError(port->error());
    delete port;
    return false;
}

void SerialClient::closePort()
{
    lastError = ComError::NoError;
    readingResumer.stop();
    if (!device)
        return;
    QSerialPort *port = serialPort();
    // Flushing or closing a vanished device reports errors of its own.
    disconnect(port, &QSerialPort::errorOccurred, this, &SerialClient::handlePortError);
    if (port->isOpen()) {
        port->flush();
        port->close();
    }
    device = nullptr;
    // Inside one of the port's own signals (a receiver closing the client on
    // its data or its error), Qt still uses the port when the signal returns.
    // It is closed already, so the device is free for the next opening.
    if (portSignalDepth > 0)
        port->deleteLater();
    else
        delete port;
}

void SerialClient::setSerialError(QSerialPort::SerialPortError error)
{
    setError(serialPortErrorCode(error));
}

void SerialClient::handlePortError(QSerialPort::SerialPortError error)
{
    QSerialPort *port = serialPort();
    if (error == QSerialPort::NoError)
        return;
    if (!isHungUp(*port)) {
        // A live device: a read found nothing, for instance because another
        // program that has the terminal open took the bytes first. After some
        // of these errors Qt stops watching the port for input, and nothing
        // would switch it on again.
        if (!readingResumer.isActive())
            readingResumer.start();
        return;
    }
    // The device is gone. Left open, the port keeps reporting read errors in
    // a busy loop, or retries every pending write, and takes further packets
    // as if they were sent; closed, every later transmit fails. It is closed
    // before the loss is announced, so that receivers find the client closed
    // and may release or reopen it.
    const PortSignalScope scope(this);
    disconnect(port, &QSerialPort::errorOccurred, this, &SerialClient::handlePortError);
    port->close();
    setSerialError(QSerialPort::ResourceError);
}

void SerialClient::resumeReading()
{
    // Closing the client stops the timer; a port closed on a hang-up, or
    // opened for writing only, has no reading to resume.
    QSerialPort *port = serialPort();
    if (!port || !port->isOpen() || !port->isReadable())
        return;
    // A read that goes past what the port holds reaches the device, and there
    // Qt watches it for input again; a peek leaves the held bytes in place and
    // in order.
    port->peek(port->bytesAvailable() + 1);
}

QSerialPort *SerialClient::serialPort() const
{
    return static_cast<QSerialPort *>(device);
}

ASyncSerialClient::ASyncSerialClient(QObject *parent) : SerialClient(parent) { }

bool ASyncSerialClient::open()
{
    close();
    if (!openPort())
        return false;
    connect(serialPort(), &QSerialPort::readyRead, this, &ASyncSerialClient::handleReadyRead);
    return true;
}

void ASyncSerialClient::close()
{
    if (!device)
        return;
    disconnect(serialPort(), &QSerialPort::readyRead, this, &ASyncSerialClient::handleReadyRead);
    closePort();
}

bool ASyncSerialClient::waitForBytesWritten(int)
{
    return false;
}

bool ASyncSerialClient::waitForReadyRead(int)
{
    return false;
}

QByteArray ASyncSerialClient::readAll()
{
    return {};
}

void ASyncSerialClient::handleReadyRead()
{
    if (!device || !device->isOpen())
        return;
    const PortSignalScope scope(this);
    emit dataReceived(device->readAll(), this);
}

} // namespace VXQtLibCore
