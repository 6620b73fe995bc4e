// Data and files of the tests: random contents, fixed-width fields, and
// reading, writing and listing files without a QFile at every call.
#ifndef TESTDATA_H
#define TESTDATA_H

#include <QByteArray>
#include <QString>
#include <QStringList>

class QRandomGenerator;

// size bytes from the global generator, for keys and update files that no
// check may take for granted.
QByteArray randomBytes(int size);
// size bytes from generator, for runs that a seed repeats.
QByteArray randomBytes(QRandomGenerator &generator, int size);

// bytes as a fixed-width packet field: cut to size or filled up with NULs.
QByteArray padded(const QByteArray &bytes, int size);

// The whole file at path; empty when it cannot be read.
QByteArray readFile(const QString &path);
// Whether the whole of contents now stands in the file at path.
bool writeFile(const QString &path, const QByteArray &contents);
// Whether a key file with these hex entries now stands where the window
// looks for it, its folder made where missing, private to its owner as the
// loader wants it.
bool writeKeyFile(const QByteArray &keyHex, const QByteArray &ivHex);

// Every entry of the folder, hidden ones too, by name: to see that nothing
// was left behind.
QStringList entries(const QString &dirPath);

#endif // TESTDATA_H
