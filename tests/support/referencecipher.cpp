/*
 * Both directions share runCbc, which sets up an OpenSSL EVP context for AES-256-CBC with padding
 * off. It runs the data through in one update and one final call. A wrong size or any failing
 * OpenSSL call gives a null QByteArray, not a partial result.
 */
#include "referencecipher.h"

#include <openssl/evp.h>

#include <memory>

namespace {

// The values are the enc argument of EVP_CipherInit_ex: 1 encrypts, 0 decrypts.
enum class Direction { Decrypt = 0, Encrypt = 1 };

QByteArray runCbc(Direction direction, const QByteArray &key, const QByteArray &iv,
                  const QByteArray &data)
{
    if (key.size() != 32 || iv.size() != 16 || data.size() % 16 != 0)
        return QByteArray();

    // The unique_ptr frees the context on every return path.
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
            EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context
        || EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                             reinterpret_cast<const unsigned char *>(key.constData()),
                             reinterpret_cast<const unsigned char *>(iv.constData()),
                             int(direction))
                != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return QByteArray();

    QByteArray result(data.size(), Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    auto *out = reinterpret_cast<unsigned char *>(result.data());
    // With padding off, the final call adds nothing; the length check confirms that output equals
    // input in size, for example 512 bytes in and 512 out.
    if (EVP_CipherUpdate(context.get(), out, &written,
                         reinterpret_cast<const unsigned char *>(data.constData()), data.size())
                != 1
        || EVP_CipherFinal_ex(context.get(), out + written, &finalWritten) != 1
        || written + finalWritten != data.size())
        return QByteArray();
    return result;
}

} // namespace

QByteArray ReferenceCipher::encryptCbc(const QByteArray &key, const QByteArray &iv,
                                       const QByteArray &data)
{
    return runCbc(Direction::Encrypt, key, iv, data);
}

QByteArray ReferenceCipher::decryptCbc(const QByteArray &key, const QByteArray &iv,
                                       const QByteArray &data)
{
    return runCbc(Direction::Decrypt, key, iv, data);
}
