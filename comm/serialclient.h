#ifndef VXQTLIBCORE_SERIALCLIENT_H
#define VXQTLIBCORE_SERIALCLIENT_H

#include "comclient.h"

#include <QSerialPort>
#include <QStringList>
#include <QTimer>

namespace VXQtLibCore {

// A client that writes to a serial port, opened with 8 data bits, no parity,
// one stop bit and no flow control.
class SerialClient : public ComClient
{
    Q_OBJECT
public:
    explicit SerialClient(QObject *parent = nullptr);
    ~SerialClient() override;

    bool isOpen() const override;
    bool isConnected() const override;
    // Hands the whole packet to the port with one write; does not wait for it
    // to leave.
    bool transmit(const QByteArray &data) override;
    // The port name as availablePorts() lists it (a full device path is
    // accepted as well) and the baud rate for both directions.
    void setEndpoint(const QString &name, int rate) override;

    // The names of the machine's serial ports, sorted.
    static QStringList availablePorts();
    // The names sorted as availablePorts() sorts them: by UTF-16 code units,
    // case-sensitive, duplicates kept.
    static QStringList sortedPortNames(QStringList names);

protected:
    bool openPort();
    void closePort();
    void setSerialError(QSerialPort::SerialPortError error);
    QSerialPort *serialPort() const;

    // Marks the handling of one of the port's own signals, during which the
    // port may be closed but not deleted.
    class PortSignalScope;

    QString portName;
    int baudRate = 115200;

private slots:
    void handlePortError(QSerialPort::SerialPortError error);
    void resumeReading();

private:
    int portSignalDepth = 0;
    // Switches the port's reading on again a little after a passing error.
    QTimer readingResumer;
};

// A serial client that announces received bytes through dataReceived() as the
// port reports them.
class ASyncSerialClient : public SerialClient
{
    Q_OBJECT
public:
    explicit ASyncSerialClient(QObject *parent = nullptr);

    bool open() override;
    void close() override;
    bool waitForBytesWritten(int msecs) override;
    bool waitForReadyRead(int msecs) override;
    QByteArray readAll() override;

private slots:
    void handleReadyRead();
};

} // namespace VXQtLibCore

#endif // VXQTLIBCORE_SERIALCLIENT_H
