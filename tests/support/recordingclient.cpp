/*
 * A ComClient stub whose only working call is transmit. It stamps the data with nanoseconds since
 * construction, appends it to sent, then calls onTransmit if set. Reads give nothing and waits
 * report false.
 */
#include "recordingclient.h"

RecordingClient::RecordingClient(QObject *parent) : ComClient(parent)
{
    clock.start();
}

bool RecordingClient::open()
{
    return true;
}

void RecordingClient::close() { }

bool RecordingClient::isOpen() const
{
    return true;
}

bool RecordingClient::isConnected() const
{
    return true;
}

bool RecordingClient::waitForBytesWritten(int msecs)
{
    Q_UNUSED(msecs)
    return false;
}

bool RecordingClient::waitForReadyRead(int msecs)
{
    Q_UNUSED(msecs)
    return false;
}

QByteArray RecordingClient::readAll()
{
    return QByteArray();
}

bool RecordingClient::transmit(const QByteArray &data)
{
    sent.append({data, clock.nsecsElapsed()});
    if (onTransmit)
        onTransmit(data);
    return true;
}

void RecordingClient::setEndpoint(const QString &name, int number)
{
    Q_UNUSED(name)
    Q_UNUSED(number)
}
