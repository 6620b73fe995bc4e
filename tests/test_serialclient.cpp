#include "clientsignallog.h"
#include "idlecheck.h"
#include "ptypair.h"
#include "serialclient.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace VXQtLibCore;

namespace {

// Opens up the members that only the client and its subclasses touch.
class ProbeSerialClient : public ASyncSerialClient
{
public:
    using ASyncSerialClient::ASyncSerialClient;
    using ComClient::connectTimeout;
    using ComClient::device;
    using ComClient::lastError;
    using SerialClient::baudRate;
    using SerialClient::portName;
};

// Collects what dataReceived delivers.
class DataLog : public QObject
{
public:
    explicit DataLog(ComClient *client)
    {
        connect(client, &ComClient::dataReceived, this,
                [this, client](const QByteArray &data, ComClient *sender) {
                    chunks << data;
                    if (sender != client)
                        ++foreignSenders;
                });
    }
    QByteArray joined() const { return chunks.join(); }
    QByteArrayList chunks;
    int foreignSenders = 0;
};

QByteArray packet(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed * 31) & 0xff);
    return bytes;
}

enum class SignalPath { FailedOpen, HangUp, WriteError, DataReceived };
enum class ReceiverAction { Close, Reopen, DeleteLater };

int serialPortChildren(const QObject &client)
{
    return client.findChildren<QSerialPort *>().size();
}

QSerialPort *portOf(const ProbeSerialClient &client)
{
    return qobject_cast<QSerialPort *>(client.device);
}

// Counts the errors the port itself reports.
void countPortErrors(QSerialPort *port, QObject *context, int *counter)
{
    QObject::connect(port, &QSerialPort::errorOccurred, context,
                     [counter](QSerialPort::SerialPortError error) {
                         if (error != QSerialPort::NoError)
                             ++*counter;
                     });
}

// The errno values an empty read may find behind: Qt labels it a resource
// error after EAGAIN, EIO or EBADF, and then stops watching the port for
// input, and a plain read error otherwise.
QList<QPair<const char *, int>> staleErrnos()
{
    return {{"errno 0", 0}, {"EAGAIN", EAGAIN}, {"EIO", EIO}, {"EBADF", EBADF}, {"EINTR", EINTR}};
}

void addStaleErrnoRows()
{
    QTest::addColumn<int>("staleErrno");
    for (const auto &stale : staleErrnos())
        QTest::newRow(stale.first) << stale.second;
}

// Wakes the port's read notifier while nothing is there to read, with the
// given errno left behind: the read then returns 0 on a live terminal, as it
// does on a hung-up one, and Qt reports it as an error.
bool wakeWithNothingToRead(QSerialPort *port, int staleErrno)
{
    const QList<QSocketNotifier *> notifiers = port->findChildren<QSocketNotifier *>();
    for (QSocketNotifier *notifier : notifiers) {
        if (notifier->type() != QSocketNotifier::Read || !notifier->isEnabled())
            continue;
        QEvent wakeUp(QEvent::SockAct);
        errno = staleErrno;
        QCoreApplication::sendEvent(notifier, &wakeUp);
        return true;
    }
    return false;
}

// What follows a passing read error.
enum class AfterError { Bytes, BytesWaiting, Reopen, HangUp };

// Another program that has the terminal open and reads it: a forked child
// that takes whatever arrives, until it is killed. It opens the terminal
// first, as the port is then taken exclusively.
class ChildReader
{
public:
    explicit ChildReader(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls here: the test runs threads.
            const int fd = ::open(name.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
            if (fd < 0 || ::write(ready[1], "r", 1) != 1)
                ::_exit(1);
            char buffer[64];
            for (;;) {
                pollfd watched{fd, POLLIN, 0};
                if (::poll(&watched, 1, -1) > 0 && (watched.revents & (POLLHUP | POLLERR)) != 0)
                    ::_exit(0);
                if (::read(fd, buffer, sizeof buffer) < 0 && errno != EAGAIN && errno != EINTR)
                    ::_exit(0);
            }
        }
        ::close(ready[1]);
        if (pid > 0) {
            pollfd watched{ready[0], POLLIN, 0};
            char byte = 0;
            reading = ::poll(&watched, 1, 5000) > 0 && ::read(ready[0], &byte, 1) == 1;
        }
        ::close(ready[0]);
    }
    ~ChildReader() { stop(); }
    ChildReader(const ChildReader &) = delete;
    ChildReader &operator=(const ChildReader &) = delete;

    bool isReading() const { return reading; }
    void stop()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        pid = -1;
    }

private:
    pid_t pid = -1;
    bool reading = false;
};

// A second reader that always comes first: whenever the port's read notifier
// wakes, it takes what is there through a descriptor of its own and leaves
// the given errno behind, so that the port's own read finds nothing. This is
// the race with another reader, decided the same way every time.
class FirstReader : public QObject
{
public:
    FirstReader(const QString &path, int leftErrno)
        : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK)),
          leftErrno(leftErrno)
    { }
    ~FirstReader() override
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Answers whether the port has a read notifier to get ahead of.
    bool watch(QSerialPort *port)
    {
        const QList<QSocketNotifier *> notifiers = port->findChildren<QSocketNotifier *>();
        for (QSocketNotifier *notifier : notifiers) {
            if (notifier->type() == QSocketNotifier::Read) {
                notifier->installEventFilter(this);
                return fd >= 0;
            }
        }
        return false;
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::SockAct) {
            char buffer[256];
            while (::read(fd, buffer, sizeof buffer) > 0) { }
            errno = leftErrno;
        }
        return false;
    }

private:
    const int fd;
    const int leftErrno;
};

// Whether part holds bytes of whole in their order, none made up.
bool isSubsequence(const QByteArray &part, const QByteArray &whole)
{
    int next = 0;
    for (char byte : part) {
        next = whole.indexOf(byte, next);
        if (next < 0)
            return false;
        ++next;
    }
    return true;
}

} // namespace

Q_DECLARE_METATYPE(SignalPath)
Q_DECLARE_METATYPE(ReceiverAction)
Q_DECLARE_METATYPE(AfterError)

// A receiver that names the client type without the namespace, as the main
// window does, so that a string-based connection must match the signature.
class NamedSlotReceiver : public QObject
{
    Q_OBJECT
public:
    using ComClient = VXQtLibCore::ComClient;

    QByteArray received;
    ComClient *sender = nullptr;

public slots:
    void ComDataReceived(const QByteArray &data, ComClient *client)
    {
        received += data;
        sender = client;
    }
};

class TestSerialClient : public QObject
{
    Q_OBJECT
private slots:
    void sortedPortNames_data();
    void sortedPortNames();
    void availablePortsAreSorted();
    void freshClient();
    void refusedEndpoint_data();
    void refusedEndpoint();
    void missingPort();
    void opensPseudoTerminalIn8N1();
    void openModes_data();
    void openModes();
    void packetsArriveWholeAndInOrder();
    void receivedBytesReachDataReceived();
    void stringBasedConnectionDelivers();
    void emptyReadStillEmits();
    void readOnlyClientFailsToWrite();
    void transmitRefusals();
    void reopenReplacesPort();
    void closeKeepsLastErrorWhenClosed();
    void destructionReleasesPort();
    void vanishedDevice_data();
    void vanishedDevice();
    void vanishedDeviceWithPendingWrite();
    void passingReadErrorKeepsPortOpen_data();
    void passingReadErrorKeepsPortOpen();
    void secondReaderOfTerminal_data();
    void secondReaderOfTerminal();
    void receiverActsInsideSignal_data();
    void receiverActsInsideSignal();
};

void TestSerialClient::sortedPortNames_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("sorted");

    QTest::newRow("COM ports") << QStringList({"COM3", "COM10", "COM1", "COM2"})
                               << QStringList({"COM1", "COM10", "COM2", "COM3"});
    QTest::newRow("case-sensitive")
            << QStringList({"ttyb", "ttyB", "ttyA"}) << QStringList({"ttyA", "ttyB", "ttyb"});
    QTest::newRow("duplicates kept") << QStringList({"ttyUSB0", "ttyACM0", "ttyUSB0"})
                                     << QStringList({"ttyACM0", "ttyUSB0", "ttyUSB0"});
    QTest::newRow("empty") << QStringList() << QStringList();
}

void TestSerialClient::sortedPortNames()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, sorted);
    QCOMPARE(SerialClient::sortedPortNames(names), sorted);
}

void TestSerialClient::availablePortsAreSorted()
{
    const QStringList names = SerialClient::availablePorts();
    for (int i = 1; i < names.size(); ++i)
        QVERIFY2(!(names.at(i) < names.at(i - 1)), qPrintable(names.join(' ')));
}

void TestSerialClient::freshClient()
{
    ProbeSerialClient client;
    QCOMPARE(client.portName, QString());
    QCOMPARE(client.baudRate, 115200);
    QCOMPARE(client.openMode, 2);
    QCOMPARE(client.lastError, 0);
    QCOMPARE(client.connectTimeout, 0);
    QVERIFY(!client.device);

    // Without an endpoint there is nothing to open.
    ClientSignalLog log(&client);
    QVERIFY(!client.open());
    QCOMPARE(client.lastError, 0);
    QCOMPARE(log.entries, QStringList());
}

void TestSerialClient::refusedEndpoint_data()
{
    QTest::addColumn<bool>("emptyName");
    QTest::addColumn<int>("baudRate");

    QTest::newRow("empty name") << true << 115200;
    QTest::newRow("baud 0") << false << 0;
    QTest::newRow("baud -1") << false << -1;
    QTest::newRow("both") << true << -9600;
}

void TestSerialClient::refusedEndpoint()
{
    QFETCH(bool, emptyName);
    QFETCH(int, baudRate);

    // A real port, so that only the refusal keeps it from opening.
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    ProbeSerialClient client;
    client.setEndpoint(emptyName ? QString() : pty.slavePath(), baudRate);
    ClientSignalLog log(&client);

    QVERIFY(!client.open());
    QCOMPARE(client.lastError, 0);
    QCOMPARE(log.entries, QStringList());
    QVERIFY(!client.device);
    QCOMPARE(serialPortChildren(client), 0);
    QVERIFY(!client.isOpen());
}

void TestSerialClient::missingPort()
{
    ProbeSerialClient client;
    client.setEndpoint(QStringLiteral("ttyNoSuchPort42"), 115200);
    ClientSignalLog log(&client);
    int portsAtError = -1;
    connect(&client, &ComClient::error, this, [&] { portsAtError = serialPortChildren(client); });

    QVERIFY(!client.open());
    QCOMPARE(client.lastError, int(ComError::DeviceNotFoundError));
    QCOMPARE(log.entries, QStringList({"error 1 device not found"}));
    // The error is announced while the port still exists; afterwards it is
    // gone at once, not merely scheduled for deletion.
    QCOMPARE(portsAtError, 1);
    QCOMPARE(serialPortChildren(client), 0);
    QVERIFY(!client.device);
    QVERIFY(!client.isOpen());
    QVERIFY(!client.isConnected());

    // A failed client can be opened again.
    PtyPair pty;
    client.setEndpoint(pty.slavePath(), 115200);
    QVERIFY(client.open());
    QCOMPARE(client.lastError, 0);
}

void TestSerialClient::opensPseudoTerminalIn8N1()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    ProbeSerialClient client;
    client.setEndpoint(pty.slavePath(), 57600);

    QVERIFY(client.open());
    QVERIFY(client.isOpen());
    QVERIFY(client.isConnected());
    QCOMPARE(client.device->parent(), &client);
    QVERIFY(qobject_cast<QSerialPort *>(client.device));

    // What the terminal driver holds, independently of QSerialPort's view.
    const termios attributes = pty.slaveAttributes();
    QCOMPARE(cfgetispeed(&attributes), speed_t(B57600));
    QCOMPARE(cfgetospeed(&attributes), speed_t(B57600));
    QCOMPARE(attributes.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(attributes.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(attributes.c_cflag & CSTOPB, tcflag_t(0));
    QCOMPARE(attributes.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(attributes.c_iflag & (IXON | IXOFF), tcflag_t(0));
    // A pseudo-terminal forces 8 data bits without parity whatever is asked,
    // so those two can only be seen on the port.
    const auto *port = qobject_cast<QSerialPort *>(client.device);
    QCOMPARE(port->dataBits(), QSerialPort::Data8);
    QCOMPARE(port->parity(), QSerialPort::NoParity);

    client.close();
    QVERIFY(!client.device);
    QCOMPARE(serialPortChildren(client), 0);
    QVERIFY(!client.isOpen());
}

void TestSerialClient::openModes_data()
{
    QTest::addColumn<int>("openMode");
    QTest::addColumn<int>("deviceMode");

    QTest::newRow("0") << 0 << int(QIODevice::ReadOnly);
    QTest::newRow("1") << 1 << int(QIODevice::WriteOnly);
    QTest::newRow("2") << 2 << int(QIODevice::ReadWrite);
    QTest::newRow("7") << 7 << int(QIODevice::ReadWrite);
    QTest::newRow("-1") << -1 << int(QIODevice::ReadWrite);
}

void TestSerialClient::openModes()
{
    QFETCH(int, openMode);
    QFETCH(int, deviceMode);

    PtyPair pty;
    ProbeSerialClient client;
    client.setEndpoint(pty.slavePath(), 115200);
    client.openMode = openMode;
    QVERIFY(client.open());
    QCOMPARE(int(client.device->openMode() & QIODevice::ReadWrite), deviceMode);
}

void TestSerialClient::packetsArriveWholeAndInOrder()
{
    PtyPair pty;
    ProbeSerialClient client;
    client.setEndpoint(pty.slavePath(), 115200);
    QVERIFY(client.open());

    // The sizes of the three update packets, back to back as the engine sends
    // them, without waiting between them.
    const int sizes[] = {73, 597, 557, 557, 557, 1472};
    QByteArray expected;
    int seed = 0;
    for (int round = 0; round < 5; ++round) {
        for (int size : sizes) {
            const QByteArray bytes = packet(size, ++seed);
            QVERIFY(client.transmit(bytes));
            expected += bytes;
        }
    }
    QCOMPARE(client.lastError, 0);
    const QByteArray received = pty.readUntil(expected.size(), 5000);
    QCOMPARE(received.size(), expected.size());
    QCOMPARE(received, expected);
    QVERIFY(pty.readAll().isEmpty());
}

void TestSerialClient::receivedBytesReachDataReceived()
{
    PtyPair pty;
    ProbeSerialClient client;
    client.setEndpoint(pty.slavePath(), 115200);
    QVERIFY(client.open());
    DataLog data(&client);

    // Every byte value, including those a cooked terminal would translate.
    QByteArray sent;
    for (int i = 0; i < 256; ++i)
        sent += char(i);
    sent += "\r\n\x03\x04\x11\x13";
    QVERIFY(pty.write(sent));

    QTRY_COMPARE(data.joined().size(), sent.size());
    QCOMPARE(data.joined(), sent);
    QCOMPARE(data.foreignSenders, 0);
}

void TestSerialClient::stringBasedConnectionDelivers()
{
    PtyPair pty;
    ASyncSerialClient client;
    client.setEndpoint(pty.slavePath(), 115200);
    QVERIFY(client.open());
    NamedSlotReceiver receiver;
    QVERIFY(connect(&client, SIGNAL(dataReceived(const QByteArray &, ComClient *)), &receiver,
                    SLOT(ComDataReceived(const QByteArray &, ComClient *))));

    QVERIFY(pty.write("ping"));
    QTRY_COMPARE(receiver.received, QByteArray("ping"));
    QCOMPARE(receiver.sender, &client);
}

void TestSerialClient::emptyReadStillEmits()
{
    PtyPair pty;
    ProbeSerialClient client;
    client.setEndpoint(pty.slavePath(), 115200);
    DataLog data(&client);

    // Closed: nothing to read from, nothing emitted.
    QVERIFY(QMetaObject::invokeMethod(&client, "handleReadyRead"));
    QCOMPARE(data.chunks.size(), 0);

    QVERIFY(client.open());
    QVERIFY(QMetaObject::invokeMethod(&client, "handleReadyRead"));
    QCOMPARE(data.chunks, QByteArrayList({QByteArray()}));
}

void TestSerialClient::readOnlyClientFailsToWrite()
{
    PtyPair pty;
    ProbeSerialClient client;
    client.setEndpoint(pty.slavePath(), 115200);
    client.openMode = 0;
    QVERIFY(client.open());
    ClientSignalLog log(&client);
    QSignalSpy writeErrors(&client, &ComClient::writeError);

    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QSerialPort): ReadOnly device");
    QVERIFY(!client.transmit("data"));
    QCOMPARE(client.lastError, int(ComError::WriteError));
    QCOMPARE(log.entries, QStringList({"error 5 write error", "writeError"}));
    QCOMPARE(writeErrors.count(), 1);
    QCOMPARE(writeErrors.at(0).at(0).value<ComClient *>(), &client);
    QVERIFY(pty.readUntil(1, 100).isEmpty());
}

void TestSerialClient::transmitRefusals()
{
    PtyPair pty;
    ProbeSerialClient client;
    client.setEndpoint(pty.slavePath(), 115200);
    ClientSignalLog log(&client);

    // Closed: refused with a code, also when there is nothing to send.
    QVERIFY(!client.transmit("data"));
    QVERIFY(!client.transmit(QByteArray()));
    QCOMPARE(client.lastError, int(ComError::OpenFailedError));
    QCOMPARE(log.entries,
             QStringList({"error 4 could not open device", "error 4 could not open device"}));

    // Open but nothing to send: refused silently.
    QVERIFY(client.open());
    log.entries.clear();
    QVERIFY(!client.transmit(QByteArray()));
    QCOMPARE(client.lastError, 0);
    QCOMPARE(log.entries, QStringList());

    // A successful transmit leaves the code alone.
    bool result = false;
    client.sendData("ok", result);
    QVERIFY(result);
    QCOMPARE(pty.readUntil(2, 2000), QByteArray("ok"));

    client.close();
    QVERIFY(!client.transmit("late"));
    QCOMPARE(client.lastError, int(ComError::OpenFailedError));
}

void TestSerialClient::reopenReplacesPort()
{
    PtyPair pty;
    ProbeSerialClient client;
    client.setEndpoint(pty.slavePath(), 115200);
    QVERIFY(client.open());
    const QPointer<QIODevice> firstPort = client.device;

    QVERIFY(client.open());
    QVERIFY(firstPort.isNull());
    QVERIFY(client.device);
    QCOMPARE(serialPortChildren(client), 1);

    DataLog data(&client);
    const QByteArrayList chunks = {"first", "second", "third"};
    for (const QByteArray &chunk : chunks) {
        QVERIFY(pty.write(chunk));
        QTRY_COMPARE(data.joined().endsWith(chunk), true);
    }
    // One handler per readyRead: a second one would add empty reads.
    QCOMPARE(data.chunks.size(), chunks.size());
    QCOMPARE(data.joined(), chunks.join());

    // And the reopened port still sends.
    QVERIFY(client.transmit("back"));
    QCOMPARE(pty.readUntil(4, 2000), QByteArray("back"));
}

void TestSerialClient::closeKeepsLastErrorWhenClosed()
{
    ProbeSerialClient client;
    client.setEndpoint(QStringLiteral("ttyNoSuchPort42"), 115200);
    QVERIFY(!client.open());
    client.close();
    QCOMPARE(client.lastError, int(ComError::DeviceNotFoundError));

    // Closing an open client starts afresh.
    PtyPair pty;
    client.setEndpoint(pty.slavePath(), 115200);
    client.openMode = 0;
    QVERIFY(client.open());
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QSerialPort): ReadOnly device");
    QVERIFY(!client.transmit("x"));
    client.close();
    QCOMPARE(client.lastError, 0);
}

void TestSerialClient::destructionReleasesPort()
{
    PtyPair pty;
    {
        ASyncSerialClient client;
        client.setEndpoint(pty.slavePath(), 115200);
        QVERIFY(client.open());
        QVERIFY(client.transmit("last words"));
    }
    // Flushed on the way out, and the port is free for the next client.
    QCOMPARE(pty.readUntil(10, 2000), QByteArray("last words"));
    ASyncSerialClient next;
    next.setEndpoint(pty.slavePath(), 115200);
    QVERIFY(next.open());
}

void TestSerialClient::vanishedDevice_data()
{
    addStaleErrnoRows();
}

void TestSerialClient::vanishedDevice()
{
    QFETCH(int, staleErrno);

    PtyPair pty;
    ProbeSerialClient client;
    client.setEndpoint(pty.slavePath(), 115200);
    QVERIFY(client.open());
    ClientSignalLog log(&client);
    DataLog data(&client);
    int portErrors = 0;
    countPortErrors(portOf(client), this, &portErrors);
    QVERIFY(client.transmit("hello"));
    QCOMPARE(pty.readUntil(5, 2000), QByteArray("hello"));

    // Whatever the test's own calls left in errno, the port finds this.
    pty.closeMaster();
    errno = staleErrno;
    QString figures;
    QVERIFY2(idlesFor(200, &figures), qPrintable(figures));
    QTRY_VERIFY(!client.isOpen());
    QCOMPARE(log.entries, QStringList({"error 7 i/o error: device not available"}));
    QCOMPARE(client.lastError, int(ComError::DeviceNotAvailableError));
    QCOMPARE(portErrors, 1);
    QVERIFY(!client.isConnected());

    // Further packets are refused instead of piling up in the port.
    log.entries.clear();
    QVERIFY(!client.transmit("after"));
    QVERIFY(!client.transmit("and after"));
    QCOMPARE(log.entries,
             QStringList({"error 4 could not open device", "error 4 could not open device"}));
    QCOMPARE(data.chunks.size(), 0);

    client.close();
    QVERIFY(!client.device);
    QCOMPARE(serialPortChildren(client), 0);
}

void TestSerialClient::vanishedDeviceWithPendingWrite()
{
    PtyPair pty;
    ProbeSerialClient client;
    client.setEndpoint(pty.slavePath(), 115200);
    client.openMode = 1;
    QVERIFY(client.open());
    int portErrors = 0;
    countPortErrors(portOf(client), this, &portErrors);
    ClientSignalLog log(&client);

    // More than the terminal buffers, so that part of it is still waiting in
    // the port when the far end goes away.
    QVERIFY(client.transmit(packet(256 * 1024, 1)));
    QTest::qWait(20);
    pty.closeMaster();
    QTRY_VERIFY(!client.isOpen());
    QTest::qWait(50);

    QCOMPARE(log.entries, QStringList({"error 7 i/o error: device not available"}));
    // The port gave up instead of retrying the write over and over.
    QCOMPARE(portErrors, 1);
}

void TestSerialClient::passingReadErrorKeepsPortOpen_data()
{
    QTest::addColumn<int>("staleErrno");
    QTest::addColumn<AfterError>("then");

    const QList<QPair<const char *, AfterError>> nexts = {
            {"then bytes", AfterError::Bytes},
            {"bytes waiting in the port", AfterError::BytesWaiting},
            {"then reopened", AfterError::Reopen},
            {"then hang-up", AfterError::HangUp},
    };
    for (const auto &stale : staleErrnos()) {
        for (const auto &next : nexts)
            QTest::addRow("%s, %s", stale.first, next.first) << stale.second << next.second;
    }
}

// A read that comes back empty from a device that is still there is no loss
// of the device, however Qt labels it: the port stays open and goes on
// receiving, and a hang-up that comes later is still seen.
void TestSerialClient::passingReadErrorKeepsPortOpen()
{
    QFETCH(int, staleErrno);
    QFETCH(AfterError, then);

    PtyPair pty;
    ProbeSerialClient client;
    client.setEndpoint(pty.slavePath(), 115200);
    QVERIFY(client.open());
    ClientSignalLog log(&client);
    DataLog data(&client);
    int portErrors = 0;
    countPortErrors(portOf(client), this, &portErrors);

    QByteArray expected;
    bool entered = false;
    bool woken = false;
    qint64 waiting = -1;
    if (then == AfterError::BytesWaiting) {
        // A receiver that runs an event loop of its own (a message box, say):
        // what arrives meanwhile waits in the port, which announces nothing
        // from inside its own signal, and the error comes on top of it.
        connect(&client, &ComClient::dataReceived, this, [&] {
            if (entered)
                return;
            entered = true;
            QSerialPort *port = portOf(client);
            if (!pty.write("second"))
                return;
            const QDeadlineTimer deadline(5000);
            while (port->bytesAvailable() < 6 && !deadline.hasExpired())
                QTest::qWait(5);
            waiting = port->bytesAvailable();
            woken = wakeWithNothingToRead(port, staleErrno);
        });
        QVERIFY(pty.write("first"));
        QTRY_VERIFY(entered);
        QCOMPARE(waiting, qint64(6));
        QVERIFY(woken);
        expected = "firstsecond";
    } else {
        QVERIFY(wakeWithNothingToRead(portOf(client), staleErrno));
    }
    QCOMPARE(portErrors, 1);
    QVERIFY(client.isOpen());
    QCOMPARE(log.entries, QStringList());
    QCOMPARE(client.lastError, 0);

    // The port of the error is released before its reading would resume.
    if (then == AfterError::Reopen)
        QVERIFY(client.open());

    QString figures;
    QVERIFY2(idlesFor(100, &figures), qPrintable(figures));

    if (then == AfterError::HangUp) {
        pty.closeMaster();
        QTRY_VERIFY(!client.isOpen());
        QVERIFY2(idlesFor(50, &figures), qPrintable(figures));
        QCOMPARE(log.entries, QStringList({"error 7 i/o error: device not available"}));
        QCOMPARE(client.lastError, int(ComError::DeviceNotAvailableError));
        QCOMPARE(portErrors, 2);
        return;
    }

    QVERIFY(pty.write("after the error"));
    expected += "after the error";
    QTRY_COMPARE(data.joined(), expected);
    QVERIFY(client.transmit("still here"));
    QCOMPARE(pty.readUntil(10, 2000), QByteArray("still here"));
    QVERIFY(client.isOpen());
    QCOMPARE(log.entries, QStringList());
}

void TestSerialClient::secondReaderOfTerminal_data()
{
    QTest::addColumn<bool>("forked");
    QTest::addColumn<bool>("deviceAnswersMisses");

    // The race as it comes: the child wins some reads, or none.
    QTest::newRow("forked child") << true << false;
    QTest::newRow("first on every wake") << false << false;
    // Every read the port tries fails while the device goes on sending.
    QTest::newRow("first on every wake, device answers each miss") << false << true;
}

// Another reader of the same terminal takes bytes that the port was woken
// for. Once it is gone, the port receives again.
void TestSerialClient::secondReaderOfTerminal()
{
    QFETCH(bool, forked);
    QFETCH(bool, deviceAnswersMisses);

    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    std::unique_ptr<ChildReader> child;
    std::unique_ptr<FirstReader> first;
    if (forked) {
        child = std::make_unique<ChildReader>(pty.slavePath());
        QVERIFY(child->isReading());
    } else {
        first = std::make_unique<FirstReader>(pty.slavePath(), EAGAIN);
    }
    QByteArray sent;
    ProbeSerialClient client;
    client.setEndpoint(pty.slavePath(), 115200);
    QVERIFY(client.open());
    if (first)
        QVERIFY(first->watch(portOf(client)));
    ClientSignalLog log(&client);
    DataLog data(&client);
    int portErrors = 0;
    countPortErrors(portOf(client), this, &portErrors);

    QMetaObject::Connection answer;
    if (deviceAnswersMisses) {
        answer = connect(portOf(client), &QSerialPort::errorOccurred, this,
                         [&](QSerialPort::SerialPortError error) {
                             if (error != QSerialPort::NoError && pty.write("."))
                                 sent += '.';
                         });
    }
    // Byte by byte, each one a race of its own.
    for (const char byte : packet(300, 1)) {
        QVERIFY(pty.write(QByteArray(1, byte)));
        sent += byte;
        QCoreApplication::processEvents();
    }
    QString figures;
    QVERIFY2(idlesFor(200, &figures), qPrintable(figures));

    if (child)
        child->stop();
    first.reset();
    disconnect(answer);
    QVERIFY(pty.write("FINAL"));
    QTRY_VERIFY_WITH_TIMEOUT(data.joined().endsWith("FINAL"), 5000);
    QVERIFY(isSubsequence(data.joined().chopped(5), sent));
    if (!forked)
        QVERIFY(portErrors > 0);
    QVERIFY(client.isOpen());
    QCOMPARE(log.entries, QStringList());
    QCOMPARE(client.lastError, 0);
}

void TestSerialClient::receiverActsInsideSignal_data()
{
    QTest::addColumn<SignalPath>("path");
    QTest::addColumn<ReceiverAction>("action");

    const QList<QPair<const char *, SignalPath>> paths = {
            {"failed open", SignalPath::FailedOpen},
            {"hang-up", SignalPath::HangUp},
            {"writeError", SignalPath::WriteError},
            {"dataReceived", SignalPath::DataReceived},
    };
    const QList<QPair<const char *, ReceiverAction>> actions = {
            {"close", ReceiverAction::Close},
            {"reopen", ReceiverAction::Reopen},
            {"deleteLater", ReceiverAction::DeleteLater},
    };
    for (const auto &path : paths) {
        for (const auto &action : actions)
            QTest::addRow("%s, %s", path.first, action.first) << path.second << action.second;
    }
}

// Receivers run inside the failing operation or inside the port's own
// signal, and may close, reopen or release the client there.
void TestSerialClient::receiverActsInsideSignal()
{
    QFETCH(SignalPath, path);
    QFETCH(ReceiverAction, action);

    PtyPair pty;
    // The port a reopening receiver opens: the same one where it is still
    // there, so that it must have been closed at once.
    PtyPair spare;
    const bool samePort = path == SignalPath::WriteError || path == SignalPath::DataReceived;
    PtyPair &reopened = samePort ? pty : spare;

    QObject owner;
    QPointer<ProbeSerialClient> client = new ProbeSerialClient(&owner);
    client->setEndpoint(path == SignalPath::FailedOpen ? QStringLiteral("ttyNoSuchPort42")
                                                       : pty.slavePath(),
                        115200);
    if (path == SignalPath::WriteError)
        client->openMode = 0;
    if (path != SignalPath::FailedOpen)
        QVERIFY(client->open());

    // Qt still uses a port when its own signal returns, so a port that emits
    // must outlive what the receiver does.
    const bool fromPortSignal = path == SignalPath::HangUp || path == SignalPath::DataReceived;
    const QPointer<QSerialPort> firstPort = portOf(*client);
    bool firstPortSurvived = false;
    int calls = 0;
    const auto act = [&] {
        if (calls++ > 0)
            return;
        switch (action) {
        case ReceiverAction::Close:
            client->close();
            break;
        case ReceiverAction::Reopen:
            client->openMode = 2;
            client->setEndpoint(reopened.slavePath(), 115200);
            QVERIFY(client->open());
            break;
        case ReceiverAction::DeleteLater:
            client->deleteLater();
            break;
        }
        firstPortSurvived = !firstPort.isNull();
    };
    QObject receiver;
    switch (path) {
    case SignalPath::FailedOpen:
        connect(client, &ComClient::error, &receiver, act);
        QVERIFY(!client->open());
        break;
    case SignalPath::HangUp:
        connect(client, &ComClient::error, &receiver, act);
        pty.closeMaster();
        errno = EIO; // the label under which the port reports it at once
        break;
    case SignalPath::WriteError:
        connect(client, &ComClient::writeError, &receiver, act);
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QSerialPort): ReadOnly device");
        QVERIFY(!client->transmit("data"));
        break;
    case SignalPath::DataReceived:
        connect(client, &ComClient::dataReceived, &receiver, act);
        QVERIFY(pty.write("data"));
        break;
    }
    QTRY_COMPARE(calls, 1);
    if (fromPortSignal)
        QVERIFY2(firstPortSurvived, "the port was deleted inside its own signal");
    // Whatever was left to the event loop happens here.
    QTest::qWait(20);
    QCOMPARE(calls, 1);

    switch (action) {
    case ReceiverAction::Close:
        QVERIFY(client);
        QVERIFY(!client->device);
        QVERIFY(!client->isOpen());
        QCOMPARE(serialPortChildren(*client), 0);
        QVERIFY(!client->transmit("late"));
        QCOMPARE(client->lastError, int(ComError::OpenFailedError));
        break;
    case ReceiverAction::Reopen: {
        QVERIFY(client);
        QVERIFY(client->isOpen());
        QCOMPARE(serialPortChildren(*client), 1);
        DataLog data(client);
        QVERIFY(reopened.write("ping"));
        QTRY_COMPARE(data.joined(), QByteArray("ping"));
        QCOMPARE(data.chunks.size(), 1);
        QVERIFY(client->transmit("pong"));
        QCOMPARE(reopened.readUntil(4, 2000), QByteArray("pong"));
        break;
    }
    case ReceiverAction::DeleteLater:
        QTRY_VERIFY(!client);
        break;
    }
}

QTEST_GUILESS_MAIN(TestSerialClient)
#include "test_serialclient.moc"
