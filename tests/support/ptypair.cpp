/*
 * Wraps openpty. The constructor makes the slave raw and the master nonblocking; on failure both
 * descriptors stay at -1 and error holds the strerror text. Reads drain the master into pending,
 * which readAll empties and readUntil takes a prefix of, so no byte is lost between calls.
 */
#include "ptypair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    char name[256] = {};
    if (::openpty(&masterFd, &slaveFd, name, nullptr, nullptr) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        // Both are reset so that isValid() reports the failure and the destructor closes nothing.
        masterFd = slaveFd = -1;
        return;
    }
    slaveName = QString::fromLocal8Bit(name);

    termios attributes{};
    if (::tcgetattr(slaveFd, &attributes) == 0) {
        ::cfmakeraw(&attributes);
        ::tcsetattr(slaveFd, TCSANOW, &attributes);
    }
    // Nonblocking, so readAvailable() stops at EAGAIN instead of waiting for more bytes.
    const int flags = ::fcntl(masterFd, F_GETFL);
    ::fcntl(masterFd, F_SETFL, flags | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (slaveFd >= 0)
        ::close(slaveFd);
}

bool PtyPair::isValid() const
{
    return masterFd >= 0 && slaveFd >= 0;
}

QString PtyPair::errorString() const
{
    return error;
}

QString PtyPair::slavePath() const
{
    return slaveName;
}

void PtyPair::readAvailable()
{
    if (masterFd < 0)
        return;
    char buffer[4096];
    // Keeps reading 4096-byte chunks until read returns 0 or an error other than EINTR.
    for (;;) {
        const ssize_t count = ::read(masterFd, buffer, sizeof buffer);
        if (count > 0)
            pending.append(buffer, static_cast<int>(count));
        else if (count < 0 && errno == EINTR)
            continue;
        else
            break; // EAGAIN: nothing more for now; EIO: no slave open
    }
}

QByteArray PtyPair::readAll()
{
    readAvailable();
    QByteArray result;
    result.swap(pending);
    return result;
}

QByteArray PtyPair::readUntil(int byteCount, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        readAvailable();
        if (pending.size() >= byteCount || deadline.hasExpired())
            break;
        // Lets a QSerialPort client flush its queued bytes, then sleeps at most 5 ms until the
        // master is readable.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (masterFd >= 0) {
            pollfd watched{masterFd, POLLIN, 0};
            ::poll(&watched, 1, 5);
        }
    }
    // With 10 bytes pending and byteCount 4, the first 4 are returned and 6 stay; on timeout with
    // 3 pending, all 3 are returned.
    const QByteArray result = pending.left(byteCount);
    pending.remove(0, result.size());
    return result;
}

bool PtyPair::write(const QByteArray &data)
{
    if (masterFd < 0)
        return false;
    // A slave that never reads would otherwise keep the test waiting forever.
    const QDeadlineTimer deadline(5000);
    const char *next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t count = ::write(masterFd, next, static_cast<size_t>(left));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // A full master gives EAGAIN: wait up to 100 ms for room and retry until the 5 s
            // deadline, then give up.
            if (errno == EAGAIN && !deadline.hasExpired()) {
                pollfd watched{masterFd, POLLOUT, 0};
                ::poll(&watched, 1, 100);
                continue;
            }
            return false;
        }
        next += count;
        left -= count;
    }
    return true;
}

void PtyPair::closeMaster()
{
    if (masterFd < 0)
        return;
    ::close(masterFd);
    // Reset so that later reads, writes and the destructor see the master as closed.
    masterFd = -1;
}

termios PtyPair::slaveAttributes() const
{
    termios attributes{};
    if (slaveFd >= 0)
        ::tcgetattr(slaveFd, &attributes);
    return attributes;
}

bool PtyPair::isMasterOpen() const
{
    return masterFd >= 0;
}

QByteArray gather(PtyPair &pty, int ms)
{
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    // The do-while waits at least once, so even an ms of 0 collects bytes already queued.
    do {
        QTest::qWait(5);
        received += pty.readAll();
    } while (clock.elapsed() < ms);
    return received;
}

QByteArray gatherUntil(PtyPair &pty, const std::function<bool(const QByteArray &)> &done,
                       int timeoutMs)
{
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    // done is checked before each wait, so input that already satisfies it returns empty at once.
    while (!done(received) && clock.elapsed() < timeoutMs) {
        QTest::qWait(5);
        received += pty.readAll();
    }
    return received;
}
