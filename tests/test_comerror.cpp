/*
 * Checks how ComError turns codes into texts and how Qt serial-port and socket errors map onto
 * those codes, then how the clients record an error and which signals they send for it. Each
 * *_data slot fills a table whose rows QtTest feeds one by one to the slot of the same name
 * without the suffix. ProbeClient and ProbeUdpClient only widen access to ComClient members, so
 * the tests can read lastError and call setError directly. RecordingTranslator is installed around
 * ErrorText lookups to show which translation context they use. The last test pins the meta-object
 * class names and the order of ComClient's signals and methods.
 */
#include "comerror.h"
#include "serialclient.h"
#include "udpclient.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

using namespace VXQtLibCore;

namespace {

// Records every context asked for and answers one text, to show that the
// translation really reaches the caller.
class RecordingTranslator : public QTranslator
{
public:
    // Logs the context of every lookup in call order and translates only "write error"; the empty
    // QString it returns for anything else counts as no translation, so the caller gets the source
    // text back.
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation)
        Q_UNUSED(n)
        contexts.append(QString::fromLatin1(context));
        if (qstrcmp(sourceText, "write error") == 0)
            return QStringLiteral("Schreibfehler");
        return QString();
    }
    bool isEmpty() const override { return false; }

    // Mutable because translate() is const yet must append on every call.
    mutable QStringList contexts;
};

// Exposes the recording of errors, which only the clients themselves use.
class ProbeClient : public ASyncSerialClient
{
public:
    using ComClient::connectTimeout;
    using ComClient::device;
    using ComClient::lastError;
    using ComClient::setError;
};

// Only lastError is widened here, which is all that sendDataOnClosedClient reads from the UDP
// client.
class ProbeUdpClient : public ASyncUDPClient
{
public:
    using ComClient::lastError;
};

} // namespace

class TestComError : public QObject
{
    Q_OBJECT
private slots:
    void errorText_data();
    void errorText();
    void errorTextIsTranslatedInItsContext();
    void serialPortErrorCode_data();
    void serialPortErrorCode();
    void socketErrorCode_data();
    void socketErrorCode();
    void setErrorSignals_data();
    void setErrorSignals();
    void freshClient();
    void sendDataOnClosedClient_data();
    void sendDataOnClosedClient();
    void metaObjectNames();
};

// The array position of each text is its code, so the table runs from code 0 to code 38; inserting
// or removing a text shifts every later code by one.
void TestComError::errorText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    const char *const texts[] = {
            "no error occurred",
            "device not found",
            "no permission to access device",
            "device already open",
            "could not open device",
            "write error",
            "read error",
            "i/o error: device not available",
            "operation not supported",
            "timeout",
            "unknown error",
            "unknown serial error",
            "unknown tcp error",
            "internal error",
            "connection refused",
            "remote host closed",
            "host not found",
            "socket access",
            "socket resource",
            "socket timeout",
            "datagram too large",
            "network error",
            "address in use",
            "address not available",
            "proxy authentication required",
            "ssal handshake failed",
            "unfinished socket operation",
            "proxy connection refused",
            "proxy connection closed",
            "proxy connection timeout",
            "proxy not found",
            "proxy protocol",
            "tcp operation",
            "ssl internal",
            "ssl invalid user",
            "temporary error",
            "unknown socket",
            "out of memory",
            "could not establish connection to client from tcp server",
    };
    int code = 0;
    for (const char *text : texts) {
        // Each row is named after its code, so a failing row such as "16" points straight at the
        // code.
        QTest::addRow("%d", code) << code << QString::fromLatin1(text);
        ++code;
    }
    // Codes outside 0 to 38 fall back to "internal error", the same text as code 13; the rows -1
    // and 39 sit right at both ends, and the int limits check that no arithmetic on the code
    // overflows.
    QTest::newRow("-1") << -1 << "internal error";
    QTest::newRow("39") << 39 << "internal error";
    QTest::newRow("min") << std::numeric_limits<int>::min() << "internal error";
    QTest::newRow("max") << std::numeric_limits<int>::max() << "internal error";
}

void TestComError::errorText()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(ComError::errorText(code), text);
}

// The translator is removed before the comparisons because a failing QCOMPARE returns at once and
// would otherwise leave it installed for later tests.
void TestComError::errorTextIsTranslatedInItsContext()
{
    RecordingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    const QString translated = ComError::errorText(ComError::WriteError);
    const QString untranslated = ComError::errorText(ComError::HostNotFoundError);
    // Even the fallback for the unknown code 77 goes through translation, which is why the
    // translator sees three lookups and not two.
    const QString fallback = ComError::errorText(77);
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(translated, QStringLiteral("Schreibfehler"));
    // RecordingTranslator returns an empty string for this text, so the untranslated source text
    // comes back.
    QCOMPARE(untranslated, QStringLiteral("host not found"));
    QCOMPARE(fallback, QStringLiteral("internal error"));
    QCOMPARE(translator.contexts,
             QStringList(
                     {"VXQtLibCore::ComError", "VXQtLibCore::ComError", "VXQtLibCore::ComError"}));
}

// Parity, framing and break-condition errors all collapse into 11, "unknown serial error", and
// NotOpenError becomes 4, "could not open device".
void TestComError::serialPortErrorCode_data()
{
    QTest::addColumn<int>("qtError");
    QTest::addColumn<int>("code");

    QTest::newRow("NoError") << int(QSerialPort::NoError) << 0;
    QTest::newRow("DeviceNotFoundError") << int(QSerialPort::DeviceNotFoundError) << 1;
    QTest::newRow("PermissionError") << int(QSerialPort::PermissionError) << 2;
    QTest::newRow("OpenError") << int(QSerialPort::OpenError) << 3;
    QTest::newRow("ParityError") << int(QSerialPort::ParityError) << 11;
    QTest::newRow("FramingError") << int(QSerialPort::FramingError) << 11;
    QTest::newRow("BreakConditionError") << int(QSerialPort::BreakConditionError) << 11;
    QTest::newRow("WriteError") << int(QSerialPort::WriteError) << 5;
    QTest::newRow("ReadError") << int(QSerialPort::ReadError) << 6;
    QTest::newRow("ResourceError") << int(QSerialPort::ResourceError) << 7;
    QTest::newRow("UnsupportedOperationError") << int(QSerialPort::UnsupportedOperationError) << 8;
    QTest::newRow("UnknownError") << int(QSerialPort::UnknownError) << 10;
    QTest::newRow("TimeoutError") << int(QSerialPort::TimeoutError) << 9;
    QTest::newRow("NotOpenError") << int(QSerialPort::NotOpenError) << 4;
    // Values beyond Qt's list, as a later Qt might add.
    QTest::newRow("14") << 14 << 11;
    QTest::newRow("15") << 15 << 11;
}

void TestComError::serialPortErrorCode()
{
    QFETCH(int, qtError);
    QFETCH(int, code);
    QCOMPARE(int(VXQtLibCore::serialPortErrorCode(QSerialPort::SerialPortError(qtError))), code);
}

// UnsupportedSocketOperationError shares code 8, "operation not supported", with the serial side;
// the rows 23 and -2 expect 12, "unknown tcp error", for values not in the listed enumerators.
void TestComError::socketErrorCode_data()
{
    QTest::addColumn<int>("qtError");
    QTest::addColumn<int>("code");

    QTest::newRow("UnknownSocketError") << int(QAbstractSocket::UnknownSocketError) << 36;
    QTest::newRow("ConnectionRefusedError") << int(QAbstractSocket::ConnectionRefusedError) << 14;
    QTest::newRow("RemoteHostClosedError") << int(QAbstractSocket::RemoteHostClosedError) << 15;
    QTest::newRow("HostNotFoundError") << int(QAbstractSocket::HostNotFoundError) << 16;
    QTest::newRow("SocketAccessError") << int(QAbstractSocket::SocketAccessError) << 17;
    QTest::newRow("SocketResourceError") << int(QAbstractSocket::SocketResourceError) << 18;
    QTest::newRow("SocketTimeoutError") << int(QAbstractSocket::SocketTimeoutError) << 19;
    QTest::newRow("DatagramTooLargeError") << int(QAbstractSocket::DatagramTooLargeError) << 20;
    QTest::newRow("NetworkError") << int(QAbstractSocket::NetworkError) << 21;
    QTest::newRow("AddressInUseError") << int(QAbstractSocket::AddressInUseError) << 22;
    QTest::newRow("SocketAddressNotAvailableError")
            << int(QAbstractSocket::SocketAddressNotAvailableError) << 23;
    QTest::newRow("UnsupportedSocketOperationError")
            << int(QAbstractSocket::UnsupportedSocketOperationError) << 8;
    QTest::newRow("UnfinishedSocketOperationError")
            << int(QAbstractSocket::UnfinishedSocketOperationError) << 26;
    QTest::newRow("ProxyAuthenticationRequiredError")
            << int(QAbstractSocket::ProxyAuthenticationRequiredError) << 24;
    QTest::newRow("SslHandshakeFailedError") << int(QAbstractSocket::SslHandshakeFailedError) << 25;
    QTest::newRow("ProxyConnectionRefusedError")
            << int(QAbstractSocket::ProxyConnectionRefusedError) << 27;
    QTest::newRow("ProxyConnectionClosedError")
            << int(QAbstractSocket::ProxyConnectionClosedError) << 28;
    QTest::newRow("ProxyConnectionTimeoutError")
            << int(QAbstractSocket::ProxyConnectionTimeoutError) << 29;
    QTest::newRow("ProxyNotFoundError") << int(QAbstractSocket::ProxyNotFoundError) << 30;
    QTest::newRow("ProxyProtocolError") << int(QAbstractSocket::ProxyProtocolError) << 31;
    QTest::newRow("OperationError") << int(QAbstractSocket::OperationError) << 32;
    QTest::newRow("SslInternalError") << int(QAbstractSocket::SslInternalError) << 33;
    QTest::newRow("SslInvalidUserDataError") << int(QAbstractSocket::SslInvalidUserDataError) << 34;
    QTest::newRow("TemporaryError") << int(QAbstractSocket::TemporaryError) << 35;
    QTest::newRow("23") << 23 << 12;
    QTest::newRow("-2") << -2 << 12;
}

void TestComError::socketErrorCode()
{
    QFETCH(int, qtError);
    QFETCH(int, code);
    QCOMPARE(int(VXQtLibCore::socketErrorCode(QAbstractSocket::SocketError(qtError))), code);
}

// Each expected list is the exact order of the signals: error() first, then writeError or
// readError only for codes 5 and 6, and nothing more for other codes.
void TestComError::setErrorSignals_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("write error") << 5 << QStringList({"error 5 write error", "writeError"});
    QTest::newRow("read error") << 6 << QStringList({"error 6 read error", "readError"});
    QTest::newRow("not open") << 4 << QStringList({"error 4 could not open device"});
    QTest::newRow("no error") << 0 << QStringList({"error 0 no error occurred"});
}

void TestComError::setErrorSignals()
{
    QFETCH(int, code);
    QFETCH(QStringList, expected);

    // The code type is deliberately not a registered meta-type, so QSignalSpy
    // cannot record error(); one list keeps the order of all signals.
    ProbeClient client;
    QStringList seen;
    connect(&client, &ComClient::error, this, [&](ComError::Errors errorCode, const QString &text) {
        // The client has recorded the code before it announces it.
        QCOMPARE(client.lastError, int(errorCode));
        seen << QStringLiteral("error %1 %2").arg(int(errorCode)).arg(text);
    });
    connect(&client, &ComClient::writeError, this, [&](ComClient *sender) {
        QCOMPARE(sender, &client);
        seen << QStringLiteral("writeError");
    });
    connect(&client, &ComClient::readError, this, [&](ComClient *sender) {
        QCOMPARE(sender, &client);
        seen << QStringLiteral("readError");
    });
    // No expected list includes a disconnect, so the spy checks that recording an error never
    // closes the client.
    QSignalSpy disconnectedSpy(&client, &ComClient::clientDisconnected);

    // Sender and receiver share a thread, so the lambdas run before setError returns and seen is
    // complete when it is compared.
    client.setError(code);

    QCOMPARE(seen, expected);
    QCOMPARE(client.lastError, code);
    QCOMPARE(disconnectedSpy.count(), 0);
}

// A client that was never opened has no device, so the wait calls return false at once and readAll
// gives nothing.
void TestComError::freshClient()
{
    ProbeClient client;
    QCOMPARE(client.lastError, 0);
    QCOMPARE(client.openMode, 2);
    QCOMPARE(client.connectTimeout, 0);
    QVERIFY(!client.device);
    QVERIFY(!client.isOpen());
    QVERIFY(!client.isConnected());
    QVERIFY(!client.waitForBytesWritten(10));
    QVERIFY(!client.waitForReadyRead(10));
    QVERIFY(client.readAll().isEmpty());
}

// Sending on a closed client fails with a different code per transport: the serial client reports
// OpenFailedError, the UDP client UnknownSocketError.
void TestComError::sendDataOnClosedClient_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<int>("code");

    QTest::newRow("serial") << true << int(ComError::OpenFailedError);
    QTest::newRow("udp") << false << int(ComError::UnknownSocketError);
}

void TestComError::sendDataOnClosedClient()
{
    QFETCH(bool, serial);
    QFETCH(int, code);

    ProbeClient serialClient;
    ProbeUdpClient udpClient;
    // The static_cast gives both branches of the conditional the common type ComClient*.
    ComClient *client = serial ? static_cast<ComClient *>(&serialClient) : &udpClient;
    int recorded = -1;
    connect(client, &ComClient::error, this,
            [&](ComError::Errors errorCode, const QString &) { recorded = errorCode; });

    // result starts as true, so the test fails if sendData never writes its out-parameter.
    bool result = true;
    // The call goes by name with a bool& argument, which selects the two-argument sendData
    // overload; DirectConnection makes it run and fill result before invokeMethod returns.
    QVERIFY(QMetaObject::invokeMethod(client, "sendData", Qt::DirectConnection,
                                      Q_ARG(QByteArray, QByteArray("abc")), Q_ARG(bool &, result)));
    QCOMPARE(result, false);
    QCOMPARE(recorded, code);
    QCOMPARE(serial ? serialClient.lastError : udpClient.lastError, code);
}

// The class names must carry the VXQtLibCore namespace, and the inherits() checks pin each client
// to both its transport base and ComClient.
void TestComError::metaObjectNames()
{
    ASyncSerialClient serial;
    ASyncUDPClient udp;
    QCOMPARE(serial.metaObject()->className(), "VXQtLibCore::ASyncSerialClient");
    QCOMPARE(udp.metaObject()->className(), "VXQtLibCore::ASyncUDPClient");
    QCOMPARE(ComError::staticMetaObject.className(), "VXQtLibCore::ComError");
    QVERIFY(serial.inherits("VXQtLibCore::SerialClient"));
    QVERIFY(udp.inherits("VXQtLibCore::UDPClient"));
    QVERIFY(udp.inherits("VXQtLibCore::ComClient"));

    // The signatures that string-based connections name.
    const QMetaObject &meta = ComClient::staticMetaObject;
    const char *const signatures[] = {
            "dataReceived(QByteArray,ComClient*)",
            "error(ComError::Errors,QString)",
            "clientDisconnected(ComClient*)",
            "readError(ComClient*)",
            "writeError(ComClient*)",
            "disconnected()",
            "sendData(QByteArray)",
            "sendData(QByteArray,bool&)",
    };
    // ComClient's own methods start at methodOffset(), so walking from there checks both the
    // signature and the declaration order of each entry.
    int index = meta.methodOffset();
    for (const char *signature : signatures) {
        QCOMPARE(meta.method(index).methodSignature(), QByteArray(signature));
        ++index;
    }
    QCOMPARE(meta.method(meta.indexOfMethod("disconnected()")).access(), QMetaMethod::Protected);
    // Comparing the count with the final index fails as soon as ComClient declares a method that
    // is not in the list.
    QCOMPARE(meta.methodCount(), index);
}

// The GUI-less main creates a QCoreApplication, which errorTextIsTranslatedInItsContext needs to
// install its translator.
QTEST_GUILESS_MAIN(TestComError)
#include "test_comerror.moc"
