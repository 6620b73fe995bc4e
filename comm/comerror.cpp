/*
 * Gives a readable text for each ComError code and converts the errors that QSerialPort and
 * QAbstractSocket report into ComError codes, so serial and socket failures share one code space.
 * errorText() is the lookup that ComClient::setError() uses to build the text of its error()
 * signal, and both converters return members of the same enum that errorText() can describe.
 */
#include "comerror.h"

#include <iterator>

namespace VXQtLibCore {

QString ComError::errorText(int code)
{
    // The switch takes any int, so a value outside the enum, such as -1 or 39, reaches default and
    // gives "internal error"; each text goes through tr(), so it is translated under the ComError
    // context each time it is asked for.
    switch (code) {
    case NoError:
        return tr("no error occurred");
    case DeviceNotFoundError:
        return tr("device not found");
    case PermissionError:
        return tr("no permission to access device");
    case DeviceAlreadyOpenError:
        return tr("device already open");
    case OpenFailedError:
        return tr("could not open device");
    case WriteError:
        return tr("write error");
    case ReadError:
        return tr("read error");
    case DeviceNotAvailableError:
        return tr("i/o error: device not available");
    case UnsupportedOperationError:
        return tr("operation not supported");
    case TimeoutError:
        return tr("timeout");
    case UnknownError:
        return tr("unknown error");
    case UnknownSerialError:
        return tr("unknown serial error");
    case UnknownTcpError:
        return tr("unknown tcp error");
    case ConnectionRefusedError:
        return tr("connection refused");
    case RemoteHostClosedError:
        return tr("remote host closed");
    case HostNotFoundError:
        return tr("host not found");
    case SocketAccessError:
        return tr("socket access");
    case SocketResourceError:
        return tr("socket resource");
    case SocketTimeoutError:
        return tr("socket timeout");
    case DatagramTooLargeError:
        return tr("datagram too large");
    case NetworkError:
        return tr("network error");
    case AddressInUseError:
        return tr("address in use");
    case AddressNotAvailableError:
        return tr("address not available");
    case ProxyAuthenticationRequiredError:
        return tr("proxy authentication required");
    case SslHandshakeFailedError:
        return tr("ssal handshake failed");
    case UnfinishedSocketOperationError:
        return tr("unfinished socket operation");
    case ProxyConnectionRefusedError:
        return tr("proxy connection refused");
    case ProxyConnectionClosedError:
        return tr("proxy connection closed");
    case ProxyConnectionTimeoutError:
        return tr("proxy connection timeout");
    case ProxyNotFoundError:
        return tr("proxy not found");
    case ProxyProtocolError:
        return tr("proxy protocol");
    case TcpOperationError:
        return tr("tcp operation");
    case SslInternalError:
        return tr("ssl internal");
    case SslInvalidUserDataError:
        return tr("ssl invalid user");
    case TemporaryError:
        return tr("temporary error");
    case UnknownSocketError:
        return tr("unknown socket");
    case OutOfMemoryError:
        return tr("out of memory");
    case ClientConnectionError:
        return tr("could not establish connection to client from tcp server");
    default:
        return tr("internal error");
    }
}

ComError::Errors serialPortErrorCode(QSerialPort::SerialPortError error)
{
    // Most Qt values map to the ComError code of the same name; three are renamed: OpenError
    // becomes DeviceAlreadyOpenError, ResourceError becomes DeviceNotAvailableError and
    // NotOpenError becomes OpenFailedError.
    switch (error) {
    case QSerialPort::NoError:
        return ComError::NoError;
    case QSerialPort::DeviceNotFoundError:
        return ComError::DeviceNotFoundError;
    case QSerialPort::PermissionError:
        return ComError::PermissionError;
    case QSerialPort::OpenError:
        return ComError::DeviceAlreadyOpenError;
    case QSerialPort::WriteError:
        return ComError::WriteError;
    case QSerialPort::ReadError:
        return ComError::ReadError;
    case QSerialPort::ResourceError:
        return ComError::DeviceNotAvailableError;
    case QSerialPort::UnsupportedOperationError:
        return ComError::UnsupportedOperationError;
    case QSerialPort::UnknownError:
        return ComError::UnknownError;
    case QSerialPort::TimeoutError:
        return ComError::TimeoutError;
    case QSerialPort::NotOpenError:
        return ComError::OpenFailedError;
    default:
        // Parity, framing and break conditions, and values Qt may add later.
        return ComError::UnknownSerialError;
    }
}

// Uses a table instead of a switch, so the position of each entry must follow the order of Qt's
// enum; inserting, dropping or moving one entry shifts every code after it.
ComError::Errors socketErrorCode(QAbstractSocket::SocketError error)
{
    // Indexed by the Qt value plus one, starting at UnknownSocketError (-1).
    static const ComError::Errors codes[] = {
            ComError::UnknownSocketError,
            ComError::ConnectionRefusedError,
            ComError::RemoteHostClosedError,
            ComError::HostNotFoundError,
            ComError::SocketAccessError,
            ComError::SocketResourceError,
            ComError::SocketTimeoutError,
            ComError::DatagramTooLargeError,
            ComError::NetworkError,
            ComError::AddressInUseError,
            ComError::AddressNotAvailableError,
            ComError::UnsupportedOperationError,
            ComError::UnfinishedSocketOperationError,
            ComError::ProxyAuthenticationRequiredError,
            ComError::SslHandshakeFailedError,
            ComError::ProxyConnectionRefusedError,
            ComError::ProxyConnectionClosedError,
            ComError::ProxyConnectionTimeoutError,
            ComError::ProxyNotFoundError,
            ComError::ProxyProtocolError,
            ComError::TcpOperationError,
            ComError::SslInternalError,
            ComError::SslInvalidUserDataError,
            ComError::TemporaryError,
    };
    // For example, ConnectionRefusedError (0) gives index 1 and so
    // ComError::ConnectionRefusedError, and UnknownSocketError (-1) gives index 0.
    const int index = static_cast<int>(error) + 1;
    // The table has 24 entries, so only Qt values -1 through 22 are looked up; a lower value or
    // one of 23 or more gives UnknownTcpError instead of reading outside the array.
    if (index < 0 || index >= static_cast<int>(std::size(codes)))
        return ComError::UnknownTcpError;
    return codes[index];
}

} // namespace VXQtLibCore
