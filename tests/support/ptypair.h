#ifndef PTYPAIR_H
#define PTYPAIR_H

#include <QByteArray>
#include <QString>

#include <functional>
#include <termios.h>

// A pseudo-terminal pair that stands in for a serial device in tests.
//
// The slave side is what the code under test opens as its serial port (pass
// slavePath() as the port name); the test plays the device on the master
// side. The slave is put into raw mode, so bytes pass unchanged in both
// directions: no echo, no line editing, no CR/LF translation.
//
// Reading from the master never blocks. QSerialPort writes from the event
// loop, so readUntil() keeps the event loop running while it waits.
//
// The pair keeps its own descriptor of the slave open, so bytes written into
// the master are kept until the client reads them and the master sees no
// hang-up between two openings of the slave. Both descriptors are closed when
// the pair is destroyed; closeMaster() closes the master early to make the
// device disappear under an open client.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();

    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // False when the pair could not be opened; errorString() says why.
    bool isValid() const;
    QString errorString() const;

    // The device path of the slave, e.g. "/dev/pts/3".
    QString slavePath() const;

    // Everything that has arrived on the master so far, without waiting.
    QByteArray readAll();
    // Waits up to timeoutMs, running the event loop, until byteCount bytes
    // have arrived; returns exactly byteCount bytes, or fewer on timeout.
    // Bytes beyond byteCount are kept for the next read.
    QByteArray readUntil(int byteCount, int timeoutMs);

    // Writes all of data into the master, where the slave will read it.
    bool write(const QByteArray &data);

    // Closes the master now, as if the device were unplugged.
    void closeMaster();
    bool isMasterOpen() const;

    // The line settings of the slave as the terminal driver holds them, to
    // check what the client under test configured.
    termios slaveAttributes() const;

private:
    void readAvailable();

    int masterFd = -1;
    int slaveFd = -1;
    QString slaveName;
    QString error;
    QByteArray pending;
};

// Keeps the event loop running for ms milliseconds and returns what reached
// the master meanwhile: for checking what was sent, or that nothing was.
QByteArray gather(PtyPair &pty, int ms);
// Keeps the event loop running until done() holds for what reached the
// master, or for timeoutMs; returns all of it, even past what done() needed.
QByteArray gatherUntil(PtyPair &pty, const std::function<bool(const QByteArray &)> &done,
                       int timeoutMs);

#endif // PTYPAIR_H
