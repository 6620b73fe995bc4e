#ifndef REFERENCECIPHER_H
#define REFERENCECIPHER_H

#include <QtCore/QByteArray>

// AES-256-CBC without padding from OpenSSL, as an independent oracle for the
// tests. Wrong key or iv sizes, or data that is not whole blocks, give a null
// byte array.
class ReferenceCipher
{
public:
    ReferenceCipher() = delete;

    static QByteArray encryptCbc(const QByteArray &key, const QByteArray &iv,
                                 const QByteArray &data);
    static QByteArray decryptCbc(const QByteArray &key, const QByteArray &iv,
                                 const QByteArray &data);
};

#endif // REFERENCECIPHER_H
