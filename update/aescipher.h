#ifndef AESCIPHER_H
#define AESCIPHER_H

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

// AES-256-CBC without padding over whole 16-byte blocks. Every call starts
// again from its IV, so no chaining state passes from one call to the next.
// The configured forms use the key and IV of CipherKey.
class AesCipher
{
public:
    AesCipher() = delete;

    // Encrypts the first len / 16 blocks of data in place; the trailing len % 16
    // bytes stay as they are. Without a configured key the data is left
    // unchanged rather than encrypted under a made-up key; the update engine
    // checks CipherKey::isConfigured() and refuses to build packets before it
    // ever gets here.
    static void encryptInPlace(void *data, quint64 len);
    // The same for decryption; also leaves the data unchanged without a key.
    static void decryptInPlace(void *data, quint64 len);

    // data must be non-empty and a multiple of 16 bytes and a key must be
    // configured; otherwise the result is a null byte array.
    static QByteArray encryptConfigured(const QByteArray &data);
    static QByteArray decryptConfigured(const QByteArray &data);

    // key 32 bytes, iv 16 bytes, data non-empty and a multiple of 16 bytes;
    // otherwise the result is a null byte array.
    static QByteArray encryptCbc(const QByteArray &iv, const QByteArray &key,
                                 const QByteArray &data);
    static QByteArray decryptCbc(const QByteArray &iv, const QByteArray &key,
                                 const QByteArray &data);

    // Processes only the first 16 bytes of data (no IV, no chaining) and
    // returns the rest unchanged. key 32 bytes and data at least 16 bytes;
    // otherwise the result is a null byte array.
    static QByteArray encryptBlock(const QByteArray &key, const QByteArray &data);
    static QByteArray decryptBlock(const QByteArray &key, const QByteArray &data);
};

#endif // AESCIPHER_H
