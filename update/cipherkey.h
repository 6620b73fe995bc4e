#ifndef CIPHERKEY_H
#define CIPHERKEY_H

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QString>

// The packet cipher's key and IV for the whole run. They come from a key file
// of their own, never from the operator's settings, and are never shown,
// logged or written back.
class CipherKey
{
    Q_DECLARE_TR_FUNCTIONS(CipherKey)

public:
    static constexpr int keySize = 32;
    static constexpr int ivSize = 16;

    CipherKey() = delete;

    static bool isConfigured();

    // Installs a copy of key and iv. Returns false and installs nothing
    // (leaving any earlier key in place) unless they are exactly 32 and 16 bytes.
    static bool configure(const QByteArray &key, const QByteArray &iv);

    // Wipes the stored key and IV; afterwards nothing is configured.
    static void clear();

    // zavolt-updater/cipher.key under the generic configuration location.
    static QString defaultFilePath();

    // Reads an INI file holding "key" (64 hexadecimal digits) and "iv"
    // (32 hexadecimal digits) and configures them. Only a regular file of at
    // most 4096 bytes is read, and only one that belongs to the user or to
    // root and that neither the group nor others may read or write. On
    // failure the configured key is cleared and errorText (if given) names
    // the file and the fault, never the values.
    static bool loadFile(const QString &path, QString *errorText);

private:
    friend class AesCipher;

    // Null while nothing is configured.
    static const quint8 *key();
    static const quint8 *iv();
};

#endif // CIPHERKEY_H
