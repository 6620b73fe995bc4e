#ifndef VXQTLIBCORE_COMERROR_H
#define VXQTLIBCORE_COMERROR_H

#include <QAbstractSocket>
#include <QObject>
#include <QSerialPort>
#include <QString>

namespace VXQtLibCore {

// The error codes of the communication clients and their texts. The class is
// never instantiated; its qualified name is the translation context of the
// texts.
class ComError : public QObject
{
    Q_OBJECT
public:
    enum Errors {
        NoError = 0,
        DeviceNotFoundError = 1,
        PermissionError = 2,
        DeviceAlreadyOpenError = 3,
        OpenFailedError = 4,
        WriteError = 5,
        ReadError = 6,
        DeviceNotAvailableError = 7,
        UnsupportedOperationError = 8,
        TimeoutError = 9,
        UnknownError = 10,
        UnknownSerialError = 11,
        UnknownTcpError = 12,
        InternalError = 13,
        ConnectionRefusedError = 14,
        RemoteHostClosedError = 15,
        HostNotFoundError = 16,
        SocketAccessError = 17,
        SocketResourceError = 18,
        SocketTimeoutError = 19,
        DatagramTooLargeError = 20,
        NetworkError = 21,
        AddressInUseError = 22,
        AddressNotAvailableError = 23,
        ProxyAuthenticationRequiredError = 24,
        SslHandshakeFailedError = 25,
        UnfinishedSocketOperationError = 26,
        ProxyConnectionRefusedError = 27,
        ProxyConnectionClosedError = 28,
        ProxyConnectionTimeoutError = 29,
        ProxyNotFoundError = 30,
        ProxyProtocolError = 31,
        TcpOperationError = 32,
        SslInternalError = 33,
        SslInvalidUserDataError = 34,
        TemporaryError = 35,
        UnknownSocketError = 36,
        OutOfMemoryError = 37,
        ClientConnectionError = 38
    };

    // The (translated) text of a code; codes without a text of their own give
    // the text of InternalError.
    static QString errorText(int code);

private:
    ComError() = delete;
};

// The code for an error reported by QSerialPort; unknown values give
// UnknownSerialError.
ComError::Errors serialPortErrorCode(QSerialPort::SerialPortError error);

// The code for an error reported by QAbstractSocket; unknown values give
// UnknownTcpError.
ComError::Errors socketErrorCode(QAbstractSocket::SocketError error);

} // namespace VXQtLibCore

#endif // VXQTLIBCORE_COMERROR_H
