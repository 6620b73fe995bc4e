/*
 * File and byte helpers for tests. Each returns an empty or false result instead of saying which
 * file step failed.
 */
#include "testdata.h"

#include "cipherkey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

QByteArray randomBytes(int size)
{
    return randomBytes(*QRandomGenerator::global(), size);
}

QByteArray randomBytes(QRandomGenerator &generator, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // bounded(256) gives 0 to 255, one uniform byte per position.
    for (char &byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

QByteArray padded(const QByteArray &bytes, int size)
{
    // With truncate set, a 20-byte input for size 16 keeps its first 16 bytes, and a 5-byte one
    // gains 11 NULs.
    return bytes.leftJustified(size, '\0', true);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(contents) == contents.size();
}

bool writeKeyFile(const QByteArray &keyHex, const QByteArray &ivHex)
{
    const QString path = CipherKey::defaultFilePath();
    // Each step runs only if the one before succeeded. The file holds a key= line and an iv= line.
    return QDir().mkpath(QFileInfo(path).absolutePath())
            && writeFile(path, "key=" + keyHex + "\niv=" + ivHex + "\n")
            && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

QStringList entries(const QString &dirPath)
{
    return QDir(dirPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                   QDir::Name);
}
