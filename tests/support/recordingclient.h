#ifndef RECORDINGCLIENT_H
#define RECORDINGCLIENT_H

#include "comclient.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QVector>

#include <functional>

// A client that keeps every transmitted byte string with the time it arrived,
// in place of a real transport. It is always open, and every transmit
// succeeds.
class RecordingClient : public VXQtLibCore::ComClient
{
    Q_OBJECT
public:
    struct Transmission
    {
        QByteArray data;
        qint64 elapsedNs; // on the clock of elapsedNs()
    };

    explicit RecordingClient(QObject *parent = nullptr);

    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool isConnected() const override;
    bool waitForBytesWritten(int msecs) override;
    bool waitForReadyRead(int msecs) override;
    QByteArray readAll() override;
    bool transmit(const QByteArray &data) override;
    void setEndpoint(const QString &name, int number) override;

    const QVector<Transmission> &transmissions() const { return sent; }
    void clear() { sent.clear(); }

    // Monotonic nanoseconds since the client was created; transmissions are
    // stamped on this clock.
    qint64 elapsedNs() const { return clock.nsecsElapsed(); }

    // Called after each transmission is recorded, inside transmit.
    std::function<void(const QByteArray &)> onTransmit;

private:
    QElapsedTimer clock;
    QVector<Transmission> sent;
};

#endif // RECORDINGCLIENT_H
