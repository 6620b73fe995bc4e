#include "cipherkey.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QVariant>

#include <cstring>
#include <new>

namespace {

struct KeyStore
{
    quint8 key[CipherKey::keySize];
    quint8 iv[CipherKey::ivSize];
    bool configured;
};

KeyStore store = {};

void wipe(QByteArray &bytes)
{
    bytes.fill('\0');
}

bool isHexDigits(const QByteArray &text)
{
    for (const char c : text) {
        const bool digit
                = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit)
            return false;
    }
    return true;
}

// Qt turns the "@Variant(...)" values of a file back into objects when a
// key of their section is first asked for. A damaged one can claim more
// memory than there is, and Qt then throws std::bad_alloc out of the read,
// which ended the program.
bool topLevelReadable(const QSettings &settings)
{
    try {
        settings.contains(QStringLiteral("key"));
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Reads one hexadecimal entry into bytes; returns an error text, empty on
// success. The texts name the entry but never show its value.
QString readHexEntry(const QSettings &settings, const QString &name, int size,
                     const QString &shownPath, QByteArray *bytes)
{
    if (!settings.contains(name))
        return CipherKey::tr("The cipher key file %1 has no \"%2\" entry.").arg(shownPath, name);

    const QVariant value = settings.value(name);
    // An INI value with commas reads as a list, which is not hexadecimal either.
    QByteArray hex = value.type() == QVariant::String ? value.toString().toLatin1() : QByteArray();
    QString error;
    if (value.type() != QVariant::String || !isHexDigits(hex)) {
        error = CipherKey::tr("The \"%1\" entry of the cipher key file %2 is not a hexadecimal "
                              "number.")
                        .arg(name, shownPath);
    } else if (hex.size() != 2 * size) {
        error = CipherKey::tr("The \"%1\" entry of the cipher key file %2 must have %3 "
                              "hexadecimal digits (%4 bytes).")
                        .arg(name, shownPath)
                        .arg(2 * size)
                        .arg(size);
    } else {
        *bytes = QByteArray::fromHex(hex);
    }
    wipe(hex);
    return error;
}

// A name under which QSettings has never seen the file. QSettings keeps what
// it read of a file and hands that out again while the file's size and time
// stamp are unchanged, so a key file replaced by one of the same size that
// kept its times (a copy with cp -p, an unpacked archive) would go on
// configuring the old key. Read through a link of a new name, it parses what
// the file holds now; where no link can be made, the file is read as named.
class FreshName
{
public:
    explicit FreshName(const QString &path) : name(path)
    {
        const QString link = directory.filePath(QStringLiteral("cipher.key"));
        if (directory.isValid() && QFile::link(QFileInfo(path).absoluteFilePath(), link))
            name = link;
    }
    FreshName(const FreshName &) = delete;
    FreshName &operator=(const FreshName &) = delete;

    QString name;

private:
    QTemporaryDir directory;
};

} // namespace

bool CipherKey::isConfigured()
{
    return store.configured;
}

bool CipherKey::configure(const QByteArray &key, const QByteArray &iv)
{
    if (key.size() != keySize || iv.size() != ivSize)
        return false;
    std::memcpy(store.key, key.constData(), keySize);
    std::memcpy(store.iv, iv.constData(), ivSize);
    store.configured = true;
    return true;
}

void CipherKey::clear()
{
    std::memset(store.key, 0, sizeof(store.key));
    std::memset(store.iv, 0, sizeof(store.iv));
    store.configured = false;
}

QString CipherKey::defaultFilePath()
{
    const QString location
            = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (location.isEmpty())
        return QString();
    return location + QLatin1String("/zavolt-updater/cipher.key");
}

bool CipherKey::loadFile(const QString &path, QString *errorText)
{
    clear();

    const QString shownPath = QDir::toNativeSeparators(path);
    QString error;
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        error = tr("The cipher key file %1 does not exist.").arg(shownPath);
    } else if (!info.isFile() || !QFile(path).open(QIODevice::ReadOnly)) {
        error = tr("The cipher key file %1 cannot be read.").arg(shownPath);
    } else {
        // Only the two entries decide, not QSettings::status(): Qt reports a
        // format fault only while it parses a file, and hands out an
        // unchanged file from its cache as sound, so the same file would be
        // refused at one load and taken at the next.
        const FreshName fresh(path);
        const QSettings settings(fresh.name, QSettings::IniFormat);
        if (!topLevelReadable(settings)) {
            error = tr("The cipher key file %1 cannot be read.").arg(shownPath);
        } else {
            QByteArray key;
            QByteArray iv;
            error = readHexEntry(settings, QStringLiteral("key"), keySize, shownPath, &key);
            if (error.isEmpty())
                error = readHexEntry(settings, QStringLiteral("iv"), ivSize, shownPath, &iv);
            if (error.isEmpty())
                configure(key, iv);
            wipe(key);
            wipe(iv);
        }
    }

    if (!error.isEmpty() && errorText)
        *errorText = error;
    return error.isEmpty();
}

const quint8 *CipherKey::key()
{
    return store.configured ? store.key : nullptr;
}

const quint8 *CipherKey::iv()
{
    return store.configured ? store.iv : nullptr;
}
