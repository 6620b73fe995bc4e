#ifndef VXQTLIBCORE_COMCLIENT_H
#define VXQTLIBCORE_COMCLIENT_H

#include "comerror.h"

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QString>

namespace VXQtLibCore {

// A communication client: writes packets to one transport and announces the
// bytes it receives and the failures it meets. Signal and slot signatures name
// ComClient* and ComError::Errors without the namespace, so that string-based
// connections written with those names match.
class ComClient : public QObject
{
    Q_OBJECT
public:
    explicit ComClient(QObject *parent = nullptr);

    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool isConnected() const = 0;

    // Blocking counterparts of the signals, for clients that are polled
    // instead of driven by the event loop; asynchronous clients answer false
    // and an empty array.
    virtual bool waitForBytesWritten(int msecs) = 0;
    virtual bool waitForReadyRead(int msecs) = 0;
    virtual QByteArray readAll() = 0;

    virtual bool transmit(const QByteArray &data) = 0;
    // Serial clients: port name and baud rate; UDP clients: host and port.
    virtual void setEndpoint(const QString &name, int number) = 0;

    // How open() opens the device: 0 read-only, 1 write-only, anything else
    // read-write.
    int openMode = 2;

signals:
    void dataReceived(const QByteArray &data, ComClient *self);
    void error(ComError::Errors code, QString data);
    void clientDisconnected(ComClient *client);
    void readError(ComClient *client);
    void writeError(ComClient *client);

protected slots:
    void disconnected();

public slots:
    void sendData(const QByteArray &data);
    void sendData(const QByteArray &data, bool &result);

protected:
    // Records the code in lastError and announces it through error() and, for
    // write and read errors, writeError() or readError().
    void setError(int code);

    QIODevice::OpenMode deviceOpenMode() const;

    int connectTimeout = 0;
    int lastError = ComError::NoError;
    QIODevice *device = nullptr;
};

} // namespace VXQtLibCore

#endif // VXQTLIBCORE_COMCLIENT_H
