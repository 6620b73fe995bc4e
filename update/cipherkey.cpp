#include "cipherkey.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QVariant>

#include <cstring>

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
        const QSettings settings(path, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError) {
            error = tr("The cipher key file %1 is not a valid INI file.").arg(shownPath);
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
