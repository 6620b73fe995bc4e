/*
 * Wraps the AES-256 CBC and single-block routines in raw-buffer and QByteArray entry points. The
 * in-place methods use the key and IV from CipherKey and split long regions into 32-bit block
 * counts that share one chain. The Configured methods check and copy their input, then call the
 * in-place ones. The Cbc and Block methods take an explicit key and check sizes. Every QByteArray
 * method returns an empty array on bad input.
 */
#include "aescipher.h"

#include "aes.h"
#include "cipherkey.h"

#include <cstring>
#include <limits>

namespace {

constexpr int blockSize = 16;

using CbcFunction = void (*)(const quint8 *, quint8 *, quint32, const quint8 *);

// The module counts blocks in 32 bits; a longer region is handed over in
// pieces, each continuing the chain of the one before.
void cbcInPieces(CbcFunction cbc, bool decrypting, const quint8 *iv, const quint8 *key, void *data,
                 quint64 len)
{
    // A missing key or IV leaves the buffer untouched rather than failing.
    if (!key || !iv)
        return;

    quint8 *bytes = static_cast<quint8 *>(data);
    // A trailing partial block is never processed; for example, len 40 gives 2 blocks and leaves
    // the last 8 bytes as they were.
    quint64 blocksLeft = len / blockSize;
    // The CBC functions copy the chaining value they are given, so the
    // configured IV itself starts the chain; later pieces continue from the
    // last ciphertext block, which is no secret.
    const quint8 *chain = iv;
    quint8 carried[blockSize];
    while (blocksLeft > 0) {
        const quint32 blocks
                = quint32(qMin<quint64>(blocksLeft, std::numeric_limits<quint32>::max()));
        // blocks is at least 1 here, so this points at the final block of the current piece.
        const quint8 *const lastBlock = bytes + quint64(blocks - 1) * blockSize;
        quint8 lastCiphertext[blockSize];
        // Decryption overwrites the last ciphertext block, so it is saved before the call;
        // encryption produces it, so it is copied after.
        if (decrypting)
            std::memcpy(lastCiphertext, lastBlock, blockSize);
        cbc(chain, bytes, blocks, key);
        if (!decrypting)
            std::memcpy(lastCiphertext, lastBlock, blockSize);
        // carried is declared outside the loop, so the next piece can chain from it after
        // lastCiphertext goes out of scope.
        std::memcpy(carried, lastCiphertext, blockSize);
        chain = carried;
        bytes += quint64(blocks) * blockSize;
        blocksLeft -= blocks;
    }
}

bool isWholeBlocks(const QByteArray &data)
{
    // Empty input counts as invalid too; 32 bytes pass, while 0 or 33 bytes fail.
    return !data.isEmpty() && data.size() % blockSize == 0;
}

QByteArray cbcCopy(CbcFunction cbc, const QByteArray &iv, const QByteArray &key,
                   const QByteArray &data)
{
    if (key.size() != CipherKey::keySize || iv.size() != CipherKey::ivSize || !isWholeBlocks(data))
        return QByteArray();
    // Working on a copy leaves the caller's array unchanged even though the CBC routines write in
    // place.
    QByteArray result(data.constData(), data.size());
    cbc(reinterpret_cast<const quint8 *>(iv.constData()), reinterpret_cast<quint8 *>(result.data()),
        quint32(result.size() / blockSize), reinterpret_cast<const quint8 *>(key.constData()));
    return result;
}

using BlockFunction = void (*)(AesContext *, quint8 *);

QByteArray blockCopy(BlockFunction operation, const QByteArray &key, const QByteArray &data)
{
    // The block operations always read and write 16 bytes.
    if (key.size() != CipherKey::keySize || data.size() < blockSize)
        return QByteArray();
    // Only the first 16 bytes are transformed, and any bytes after them come back unchanged.
    QByteArray result(data.constData(), data.size());
    AesContext context;
    aesContextInit(&context, reinterpret_cast<const quint8 *>(key.constData()));
    operation(&context, reinterpret_cast<quint8 *>(result.data()));
    // Wipes the key material held in the stack context before returning.
    aesContextClear(&context);
    return result;
}

} // namespace

void AesCipher::encryptInPlace(void *data, quint64 len)
{
    cbcInPieces(aesCbcEncrypt, false, CipherKey::iv(), CipherKey::key(), data, len);
}

void AesCipher::decryptInPlace(void *data, quint64 len)
{
    cbcInPieces(aesCbcDecrypt, true, CipherKey::iv(), CipherKey::key(), data, len);
}

QByteArray AesCipher::encryptConfigured(const QByteArray &data)
{
    // Failure is reported as an empty array, the same way as for malformed data.
    if (!CipherKey::isConfigured() || !isWholeBlocks(data))
        return QByteArray();
    QByteArray result(data.constData(), data.size());
    encryptInPlace(result.data(), quint64(result.size()));
    return result;
}

QByteArray AesCipher::decryptConfigured(const QByteArray &data)
{
    if (!CipherKey::isConfigured() || !isWholeBlocks(data))
        return QByteArray();
    QByteArray result(data.constData(), data.size());
    decryptInPlace(result.data(), quint64(result.size()));
    return result;
}

QByteArray AesCipher::encryptCbc(const QByteArray &iv, const QByteArray &key,
                                 const QByteArray &data)
{
    return cbcCopy(aesCbcEncrypt, iv, key, data);
}

QByteArray AesCipher::decryptCbc(const QByteArray &iv, const QByteArray &key,
                                 const QByteArray &data)
{
    return cbcCopy(aesCbcDecrypt, iv, key, data);
}

QByteArray AesCipher::encryptBlock(const QByteArray &key, const QByteArray &data)
{
    return blockCopy(aesEncryptOneBlock, key, data);
}

QByteArray AesCipher::decryptBlock(const QByteArray &key, const QByteArray &data)
{
    return blockCopy(aesDecryptOneBlock, key, data);
}
