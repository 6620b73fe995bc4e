/*
 * Base of the communication clients: derived classes supply the transport, while these members
 * turn its disconnects and errors into the shared signals and route both sendData() slots to
 * transmit().
 */
#include "comclient.h"

#include <QMetaType>

namespace VXQtLibCore {

ComClient::ComClient(QObject *parent) : QObject(parent)
{
    // Queued connections look the argument type up by the name the
    // signatures use.
    qRegisterMetaType<ComClient *>("ComClient*");
}

// Adds this client to the notification, so one slot serving several clients can tell which one
// dropped.
void ComClient::disconnected()
{
    emit clientDisconnected(this);
}

void ComClient::sendData(const QByteArray &data)
{
    transmit(data);
}

void ComClient::sendData(const QByteArray &data, bool &result)
{
    result = transmit(data);
}

void ComClient::setError(int code)
{
    // Stored before any emit, so slots that read lastError already see the new code.
    lastError = code;
    const QString text = ComError::errorText(code);
    emit error(static_cast<ComError::Errors>(code), text);
    if (code == ComError::WriteError)
        emit writeError(this);
    else if (code == ComError::ReadError)
        emit readError(this);
}

QIODevice::OpenMode ComClient::deviceOpenMode() const
{
    switch (openMode) {
    case 0:
        return QIODevice::ReadOnly;
    case 1:
        return QIODevice::WriteOnly;
    default:
        return QIODevice::ReadWrite;
    }
}

} // namespace VXQtLibCore
