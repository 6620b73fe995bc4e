#include "serialclient.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace VXQtLibCore {

SerialClient::SerialClient(QObject *parent) : ComClient(parent) { }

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

    // Report while the port still exists, so that receivers may inspect it.
    setSerialError(port->error());
    device = nullptr;
    delete port;
    return false;
}

void SerialClient::closePort()
{
    lastError = ComError::NoError;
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
    delete port;
}

void SerialClient::setSerialError(QSerialPort::SerialPortError error)
{
    setError(serialPortErrorCode(error));
}

void SerialClient::handlePortError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ResourceError)
        return;
    // The device is gone (unplugged, or the far end of a pseudo-terminal
    // closed). Left open, the port retries every pending write in a busy loop
    // and takes further packets as if they were sent; closed, every later
    // transmit fails. The port itself is released by close(), since it is
    // still inside its own signal here.
    QSerialPort *port = serialPort();
    disconnect(port, &QSerialPort::errorOccurred, this, &SerialClient::handlePortError);
    setSerialError(error);
    port->close();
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
    emit dataReceived(device->readAll(), this);
}

} // namespace VXQtLibCore
