/*
 * Exercises the asynchronous UDP client against real sockets on the loopback address. A bound
 * FarEnd socket acts as the peer, ProbeUdpClient makes the client's protected state readable, and
 * ClientSignalLog and QSignalSpy record what the client emits. Each test sets an endpoint with
 * setHost, setEndpoint or setBroadcast, then calls open, which makes a QUdpSocket child the
 * client's device; transmit, close and another open then act on that socket. Datagrams reach
 * dataReceived through handleReadyRead, and failures show up in lastError and the logged signal
 * text. A Watchdog guards the one test whose receive loop could hold the thread for good.
 */
#include "clientsignallog.h"
#include "udpclient.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace VXQtLibCore;

namespace {

// Opens up the members that only the client and its subclasses touch.
class ProbeUdpClient : public ASyncUDPClient
{
public:
    using ComClient::connectTimeout;
    using ComClient::device;
    using ComClient::lastError;
    using UDPClient::address;
    using UDPClient::host;
    using UDPClient::port;
    using UDPClient::setStatusError;
    using UDPClient::socket;
};

// The far end: a socket bound on the loopback address.
struct FarEnd
{
    // Port 0 lets the system pick a free port, which tests read back through socket.localPort(); a
    // nonzero port binds that exact port, as receptionGoesOn does once its refused datagram has
    // gone out.
    explicit FarEnd(quint16 port = 0)
    {
        // The result is stored instead of checked, because a constructor cannot use QVERIFY; each
        // test that needs a working peer checks bound itself.
        bound = socket.bind(QHostAddress(QHostAddress::LocalHost), port);
    }
    QUdpSocket socket;
    bool bound = false;
};

// A loopback port that nobody listens on, for now.
quint16 unusedPort()
{
    // The system picks the port when binding, and the socket closes as anchor leaves scope on
    // return. The port is free again at that point but not reserved, so another socket could take
    // it before the caller binds it.
    QUdpSocket anchor;
    anchor.bind(QHostAddress(QHostAddress::LocalHost));
    return anchor.localPort();
}

// Ends the test program when the scope it guards has not finished in time. A
// receive loop that never ends holds the test thread, so no check of the
// test itself could report it.
class Watchdog
{
public:
    // The thread starts in the initialiser list and waits up to limit for done. wait_for with a
    // predicate returns at once if done is already set and ignores spurious wake-ups. If the time
    // runs out, qFatal ends the whole process with the text given, so a hung scope cannot hold the
    // run forever.
    explicit Watchdog(const char *what, std::chrono::seconds limit)
        : thread([this, what, limit] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!finished.wait_for(lock, limit, [this] { return done; }))
                  qFatal("%s did not finish within %lld s", what, qint64(limit.count()));
          })
    { }
    // done is set under the mutex before notify_one, so the thread sees it whether it is already
    // waiting or has not yet begun to wait; join then returns promptly, and a scope that ends in
    // time never triggers qFatal.
    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        finished.notify_one();
        thread.join();
    }
    // The thread's lambda captures this, so the object must stay where it was built and cannot be
    // copied.
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // Declared last because members are initialised in declaration order: mutex, finished and done
    // must exist before the thread that uses them starts.
    std::thread thread;
};

// Builds a 1472-byte payload whose bytes depend on both position and seed, so no two frames in a
// test are equal. For seed 1 the first bytes are 5, 18 and 31, from (i * 13 + 5) & 0xff.
QByteArray frame(int seed)
{
    QByteArray bytes(1472, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 13 + seed * 5) & 0xff);
    return bytes;
}

// findChildren searches recursively, so every QUdpSocket below the client is counted; a socket
// whose deletion is deferred still counts until the event loop runs.
int socketChildren(const QObject &client)
{
    return client.findChildren<QUdpSocket *>().size();
}

} // namespace

// QTest runs each private slot as a test; a slot with a _data partner runs once for each row that
// the partner adds.
class TestUdpClient : public QObject
{
    Q_OBJECT
private slots:
    void freshClient();
    void setBroadcast();
    void setHost();
    void setEndpoint_data();
    void setEndpoint();
    void refusedHost_data();
    void refusedHost();
    void hostOfWrongFamily();
    void datagramsReachFarEnd();
    void receivedDatagramsAreJoined();
    void emptyReadEmitsNothing();
    void receptionGoesOn_data();
    void receptionGoesOn();
    void transmitRefusals();
    void readOnlyClientFailsToWrite();
    void socketDisconnect();
    void reopenCreatesNewSocket();
    void statusError_data();
    void statusError();
};

// Defaults before any endpoint is set: a 15000 connect timeout, openMode 2 (the value the
// reception rows call read-write), no error, no host and no device, so neither isOpen nor
// isConnected holds.
void TestUdpClient::freshClient()
{
    ProbeUdpClient client;
    QCOMPARE(client.connectTimeout, 15000);
    QCOMPARE(client.openMode, 2);
    QCOMPARE(client.lastError, 0);
    QCOMPARE(client.port, quint16(0));
    QVERIFY(client.address.isNull());
    QVERIFY(client.host.isEmpty());
    QVERIFY(!client.device);
    QVERIFY(!client.isOpen());
    QVERIFY(!client.isConnected());
}

void TestUdpClient::setBroadcast()
{
    // Only the fields: nothing is ever sent to the broadcast address here.
    ProbeUdpClient client;
    // setBroadcast stores the broadcast address both as text and as a QHostAddress, but it creates
    // no socket, so device stays null.
    client.setBroadcast(50000);
    QCOMPARE(client.host, QStringLiteral("255.255.255.255"));
    QCOMPARE(client.port, quint16(50000));
    QCOMPARE(client.address, QHostAddress(QHostAddress::Broadcast));
    QVERIFY(!client.device);
}

void TestUdpClient::setHost()
{
    ProbeUdpClient client;
    // setHost derives host from the address's text form, so the two fields agree.
    client.setHost(4242, QHostAddress(QStringLiteral("192.168.10.20")));
    QCOMPARE(client.port, quint16(4242));
    QCOMPARE(client.host, QStringLiteral("192.168.10.20"));
    QCOMPARE(client.address, QHostAddress(QStringLiteral("192.168.10.20")));
}

void TestUdpClient::setEndpoint_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("storedPort");
    QTest::addColumn<bool>("isAddress");

    // storedPort shows the port kept to 16 bits: 70000 - 65536 = 4464, and 65536 becomes 0. A host
    // name instead of an address keeps the text in host but leaves address null.
    QTest::newRow("address") << "127.0.0.1" << 5000 << 5000 << true;
    QTest::newRow("above 16 bits") << "127.0.0.1" << 70000 << 4464 << true;
    QTest::newRow("65536") << "10.0.0.1" << 65536 << 0 << true;
    QTest::newRow("name") << "updates.example" << 65535 << 65535 << false;
}

void TestUdpClient::setEndpoint()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, storedPort);
    QFETCH(bool, isAddress);

    ProbeUdpClient client;
    client.setEndpoint(host, port);
    QCOMPARE(client.host, host);
    QCOMPARE(int(client.port), storedPort);
    // address is null exactly when the host text is not a literal address.
    QCOMPARE(client.address.isNull(), !isAddress);
    if (isAddress)
        QCOMPARE(client.address, QHostAddress(host));
}

void TestUdpClient::refusedHost_data()
{
    QTest::addColumn<bool>("nullAddress");

    // Both rows leave address null: one by never setting it, one by giving a null QHostAddress
    // together with a valid port.
    QTest::newRow("never set") << false;
    QTest::newRow("null address") << true;
}

void TestUdpClient::refusedHost()
{
    QFETCH(bool, nullAddress);

    ProbeUdpClient client;
    if (nullAddress)
        client.setHost(5000, QHostAddress());
    ClientSignalLog log(&client);
    // open refuses a null address before any socket exists, so there is no error code, no logged
    // signal and no child socket.
    QVERIFY(!client.open());
    QCOMPARE(client.lastError, 0);
    QCOMPARE(log.entries, QStringList());
    QVERIFY(!client.device);
    QCOMPARE(socketChildren(client), 0);
}

void TestUdpClient::hostOfWrongFamily()
{
    // An IPv6 address cannot be reached over IPv4: the connection fails at
    // once, without a network.
    ProbeUdpClient client;
    // A short timeout keeps the test brief should the connection not fail at once.
    client.connectTimeout = 1000;
    client.setHost(5000, QHostAddress::LocalHostIPv6);
    ClientSignalLog log(&client);
    int socketsAtError = -1;
    // Counted inside the error handler, to show that the socket still exists while the error is
    // being reported.
    connect(&client, &ComClient::error, this, [&] { socketsAtError = socketChildren(client); });

    QVERIFY(!client.open());
    QCOMPARE(client.lastError, int(ComError::HostNotFoundError));
    QCOMPARE(log.entries, QStringList({"error 16 host not found"}));
    QCOMPARE(socketsAtError, 1);
    QVERIFY(!client.device);
    QVERIFY(!client.isOpen());
    // The failed socket is released later, not at once.
    QTRY_COMPARE(socketChildren(client), 0);
}

void TestUdpClient::datagramsReachFarEnd()
{
    FarEnd farEnd;
    QVERIFY(farEnd.bound);
    ProbeUdpClient client;
    client.setHost(farEnd.socket.localPort(), QHostAddress::LocalHost);
    // Write-only mode; the check below masks the device's mode with ReadWrite so that only the
    // read and write bits are compared.
    client.openMode = 1;

    QVERIFY(client.open());
    QVERIFY(client.isOpen());
    QVERIFY(client.isConnected());
    QCOMPARE(client.lastError, 0);
    QCOMPARE(int(client.device->openMode() & QIODevice::ReadWrite), int(QIODevice::WriteOnly));
    // The socket is a child of the client, which is what socketChildren counts in the other tests.
    QCOMPARE(client.device->parent(), &client);

    QByteArrayList sent;
    // Eight full frames and one short payload, each checked for transmit's result before the far
    // end reads.
    for (int i = 0; i < 8; ++i) {
        sent << frame(i);
        QVERIFY(client.transmit(sent.last()));
    }
    sent << QByteArray("short");
    QVERIFY(client.transmit(sent.last()));

    QByteArrayList received;
    // Each waitForReadyRead allows 2 s. The loop ends once as many datagrams have arrived as were
    // sent, or when a wait times out, after which the comparison shows what is missing; the lists
    // are compared in order.
    while (received.size() < sent.size() && farEnd.socket.waitForReadyRead(2000)) {
        while (farEnd.socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = farEnd.socket.receiveDatagram();
            QCOMPARE(datagram.senderAddress(), QHostAddress(QHostAddress::LocalHost));
            // The sender port is the client's own bound port, the same socket it reads on.
            QCOMPARE(datagram.senderPort(), int(client.socket()->localPort()));
            received << datagram.data();
        }
    }
    QCOMPARE(received, sent);
}

void TestUdpClient::receivedDatagramsAreJoined()
{
    FarEnd farEnd;
    QVERIFY(farEnd.bound);
    ProbeUdpClient client;
    client.setHost(farEnd.socket.localPort(), QHostAddress::LocalHost);
    QVERIFY(client.open());
    QSignalSpy received(&client, &ComClient::dataReceived);

    // Both are pending before the event loop runs again.
    const QHostAddress clientAddress(QHostAddress::LocalHost);
    // open bound the client's socket to a system-chosen port; the far end sends straight to it.
    const quint16 clientPort = client.socket()->localPort();
    QCOMPARE(farEnd.socket.writeDatagram("first|", clientAddress, clientPort), qint64(6));
    QCOMPARE(farEnd.socket.writeDatagram("second", clientAddress, clientPort), qint64(6));

    // Both datagrams were pending when the client read, so a single dataReceived carries both
    // payloads joined in arrival order, with the client itself as the second argument.
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("first|second"));
    QCOMPARE(received.at(0).at(1).value<ComClient *>(), &client);

    // Datagrams from anyone but the connected peer do not get through.
    QUdpSocket stranger;
    // A second loopback socket on another port. The client's socket is connected to the far end,
    // so datagrams from any other source are not delivered to it.
    QVERIFY(stranger.bind(QHostAddress(QHostAddress::LocalHost)));
    stranger.writeDatagram("stranger", clientAddress, clientPort);
    farEnd.socket.writeDatagram("third", clientAddress, clientPort);
    // Only the far end's datagram produces the second signal; the stranger's payload appears in
    // none.
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(received.at(1).at(0).toByteArray(), QByteArray("third"));
}

void TestUdpClient::emptyReadEmitsNothing()
{
    FarEnd farEnd;
    ProbeUdpClient client;
    client.setHost(farEnd.socket.localPort(), QHostAddress::LocalHost);
    QSignalSpy received(&client, &ComClient::dataReceived);

    // invokeMethod finds handleReadyRead by name and returns false only if no such invokable
    // exists. This first call comes before open, when there is no device at all.
    QVERIFY(QMetaObject::invokeMethod(&client, "handleReadyRead"));
    QVERIFY(client.open());
    // After open, with nothing pending on the socket.
    QVERIFY(QMetaObject::invokeMethod(&client, "handleReadyRead"));
    // Nor once the socket has left its peer, while the device is still open.
    client.socket()->disconnectFromHost();
    QVERIFY(QMetaObject::invokeMethod(&client, "handleReadyRead"));
    // None of the three calls emits dataReceived.
    QCOMPARE(received.count(), 0);
}

void TestUdpClient::receptionGoesOn_data()
{
    QTest::addColumn<int>("openMode");
    QTest::addColumn<bool>("refusalFirst");
    QTest::addColumn<QByteArrayList>("delivered");

    // delivered lists what the dataReceived signals must carry in total; the empty datagram sent
    // between the two payloads never appears in it.
    const QByteArrayList both{"later", "again"};
    QTest::newRow("read-write") << 2 << false << both;
    QTest::newRow("read-only") << 0 << false << both;
    // The window's own mode: what arrives is taken and dropped.
    QTest::newRow("write-only") << 1 << false << QByteArrayList();
    // The refusal of a datagram to a port without a listener wakes the
    // socket with nothing to read.
    QTest::newRow("read-write, after a refusal") << 2 << true << both;
    QTest::newRow("write-only, after a refusal") << 1 << true << QByteArrayList();
}

// Neither an empty datagram, nor a write-only socket, nor a refusal may stop
// the reception of later datagrams or keep the receive loop from ending.
void TestUdpClient::receptionGoesOn()
{
    QFETCH(int, openMode);
    QFETCH(bool, refusalFirst);
    QFETCH(QByteArrayList, delivered);

    // With a refusal first, the far end's port is chosen now but bound only after the refused
    // datagram has gone out, so at first nothing listens on it.
    const quint16 farPort = refusalFirst ? unusedPort() : quint16(0);
    std::unique_ptr<FarEnd> farEnd;
    if (!refusalFirst)
        farEnd = std::make_unique<FarEnd>();
    ProbeUdpClient client;
    client.setHost(farEnd ? farEnd->socket.localPort() : farPort, QHostAddress::LocalHost);
    client.openMode = openMode;
    QVERIFY(client.open());
    QUdpSocket *socket = client.socket();
    QSignalSpy received(&client, &ComClient::dataReceived);
    // Made after open, so it guards only the reception below; it is destroyed when the test
    // returns, also after a failed check.
    const Watchdog watchdog("The reception", std::chrono::seconds(20));

    if (refusalFirst) {
        // Spy on the socket itself: the refusal wakes readyRead without anything for dataReceived
        // to carry.
        QSignalSpy wakeUps(socket, &QIODevice::readyRead);
        QVERIFY(client.transmit("nobody"));
        QTRY_VERIFY(wakeUps.count() > 0);
        // The far end takes the port the refused datagram was aimed at, so the client's connected
        // peer now exists.
        farEnd = std::make_unique<FarEnd>(farPort);
    }
    QVERIFY(farEnd->bound);

    // Loopback datagrams are queued by the time the write returns, and the
    // client announces them in the same call that takes them.
    const QHostAddress clientAddress(QHostAddress::LocalHost);
    farEnd->socket.writeDatagram("later", clientAddress, socket->localPort());
    // Waiting until the socket holds no datagram means the client has read it; exactly one signal
    // is then expected, or none in write-only mode.
    QTRY_VERIFY(!socket->hasPendingDatagrams());
    QCOMPARE(received.count(), delivered.isEmpty() ? 0 : 1);
    // The empty datagram comes before "again"; it must neither be announced nor stop the next one
    // from being read.
    farEnd->socket.writeDatagram(QByteArray(), clientAddress, socket->localPort());
    farEnd->socket.writeDatagram("again", clientAddress, socket->localPort());
    QTRY_VERIFY(!socket->hasPendingDatagrams());
    QByteArrayList data;
    for (const QList<QVariant> &signal : received)
        data << signal.at(0).toByteArray();
    QCOMPARE(data, delivered);

    // The socket still sends, and no earlier refusal is left to fail it.
    if (openMode != 0) {
        // Read-only mode is left out here, since writing on it fails (see
        // readOnlyClientFailsToWrite).
        QVERIFY(client.transmit("reply"));
        QTRY_VERIFY(farEnd->socket.hasPendingDatagrams());
        QCOMPARE(farEnd->socket.receiveDatagram().data(), QByteArray("reply"));
    }
}

void TestUdpClient::transmitRefusals()
{
    FarEnd farEnd;
    ProbeUdpClient client;
    client.setHost(farEnd.socket.localPort(), QHostAddress::LocalHost);
    ClientSignalLog log(&client);

    // Closed: the socket code, not the serial client's, also when there is
    // nothing to send.
    QVERIFY(!client.transmit("data"));
    // An empty array also fails while closed, so the error is logged twice and lastError keeps the
    // same code.
    QVERIFY(!client.transmit(QByteArray()));
    QCOMPARE(client.lastError, int(ComError::UnknownSocketError));
    QCOMPARE(log.entries, QStringList({"error 36 unknown socket", "error 36 unknown socket"}));

    QVERIFY(client.open());
    log.entries.clear();
    // Once open, an empty array is refused without an error code or signal, and nothing reaches
    // the far end within 50 ms.
    QVERIFY(!client.transmit(QByteArray()));
    QCOMPARE(client.lastError, 0);
    QCOMPARE(log.entries, QStringList());
    QVERIFY(!farEnd.socket.waitForReadyRead(50));

    bool result = false;
    // sendData reports its outcome through the bool out-parameter instead of a return value.
    client.sendData("ok", result);
    QVERIFY(result);
    QVERIFY(farEnd.socket.waitForReadyRead(2000));
    QCOMPARE(farEnd.socket.receiveDatagram().data(), QByteArray("ok"));
}

void TestUdpClient::readOnlyClientFailsToWrite()
{
    FarEnd farEnd;
    ProbeUdpClient client;
    client.setHost(farEnd.socket.localPort(), QHostAddress::LocalHost);
    client.openMode = 0;
    QVERIFY(client.open());
    ClientSignalLog log(&client);

    // ignoreMessage keeps the warning QIODevice prints for a write on a read-only device out of
    // the output, and fails the test if that warning is not printed.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QUdpSocket): ReadOnly device");
    QVERIFY(!client.transmit("data"));
    // The write failure is reported twice: first as error with its text, then as the separate
    // writeError signal.
    QCOMPARE(log.entries, QStringList({"error 5 write error", "writeError"}));
    QVERIFY(!farEnd.socket.waitForReadyRead(50));
}

void TestUdpClient::socketDisconnect()
{
    FarEnd farEnd;
    ProbeUdpClient client;
    client.setHost(farEnd.socket.localPort(), QHostAddress::LocalHost);
    QVERIFY(client.open());
    QSignalSpy disconnects(&client, &ComClient::clientDisconnected);

    // Releasing the socket on close must not announce a disconnection.
    client.close();
    // close drops device at once; the socket itself is deleted later, which the poll below waits
    // for.
    QVERIFY(!client.device);
    QTRY_COMPARE(socketChildren(client), 0);
    QCOMPARE(disconnects.count(), 0);

    QVERIFY(client.open());
    // disconnectFromHost is called on the socket directly, and clientDisconnected is emitted
    // synchronously, so the count is checked without waiting.
    client.socket()->disconnectFromHost();
    QCOMPARE(disconnects.count(), 1);
    QCOMPARE(disconnects.at(0).at(0).value<ComClient *>(), &client);
    QVERIFY(client.device);
    // The device stays open, but the socket no longer has a peer.
    QVERIFY(client.isOpen());
    QVERIFY(!client.isConnected());
}

void TestUdpClient::reopenCreatesNewSocket()
{
    FarEnd farEnd;
    ProbeUdpClient client;
    client.setHost(farEnd.socket.localPort(), QHostAddress::LocalHost);
    QVERIFY(client.open());
    // A QPointer to the first device turns null once that socket is deleted.
    const QPointer<QIODevice> first = client.device;

    // Opening an open client replaces its socket instead of reusing it.
    QVERIFY(client.open());
    QVERIFY(client.device);
    QVERIFY(client.device != first);
    QTRY_VERIFY(first.isNull());
    // After the old socket is gone, exactly one socket child remains.
    QCOMPARE(socketChildren(client), 1);

    // Only the new socket delivers, once per datagram.
    QSignalSpy received(&client, &ComClient::dataReceived);
    farEnd.socket.writeDatagram("again", QHostAddress::LocalHost, client.socket()->localPort());
    QTRY_COMPARE(received.count(), 1);
    // The 20 ms wait after the first signal shows that no second delivery of the same datagram
    // follows.
    QTest::qWait(20);
    QCOMPARE(received.count(), 1);

    // Close on a closed client changes nothing.
    client.close();
    // Transmitting on the closed client sets UnknownSocketError, and the second close leaves that
    // code in place.
    QVERIFY(!client.transmit("x"));
    client.close();
    QCOMPARE(client.lastError, int(ComError::UnknownSocketError));
}

void TestUdpClient::statusError_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("expected");

    // setStatusError maps -4 to a write error and -3 to a read error, each followed by its own
    // signal; -2 logs the no-error code; each other status tried (-1, 0, 5) logs an internal
    // error.
    QTest::newRow("-4") << -4 << QStringList({"error 5 write error", "writeError"});
    QTest::newRow("-3") << -3 << QStringList({"error 6 read error", "readError"});
    QTest::newRow("-2") << -2 << QStringList({"error 0 no error occurred"});
    QTest::newRow("-1") << -1 << QStringList({"error 13 internal error"});
    QTest::newRow("0") << 0 << QStringList({"error 13 internal error"});
    QTest::newRow("5") << 5 << QStringList({"error 13 internal error"});
}

void TestUdpClient::statusError()
{
    QFETCH(int, status);
    QFETCH(QStringList, expected);

    ProbeUdpClient client;
    ClientSignalLog log(&client);
    client.setStatusError(status);
    QCOMPARE(log.entries, expected);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication; the moc include below is needed
// because a Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(TestUdpClient)
#include "test_udpclient.moc"
