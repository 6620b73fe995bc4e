#ifndef AES_H
#define AES_H

#include <QtCore/QtGlobal>

// A small byte-oriented AES-256 (FIPS-197) with CBC chaining (SP 800-38A).
// Round keys are regenerated on the fly during every block operation, so the
// context holds only the cipher key, the key-schedule state where decryption
// starts and the two round keys in use. Nothing here allocates or fails; every
// buffer belongs to the caller.

struct AesContext
{
    quint8 workingKey[32]; // the two round keys of the current step
    quint8 encryptionKey[32]; // the cipher key (round keys 0 and 1)
    quint8 decryptionKey[32]; // state after seven steps; starts with round key 14
};

void aesContextInit(AesContext *context, const quint8 *key);
void aesContextClear(AesContext *context);

void aesEncryptOneBlock(AesContext *context, quint8 *block);
void aesDecryptOneBlock(AesContext *context, quint8 *block);

// Process blockCount whole 16-byte blocks of data in place. The iv is only
// read: the chaining value lives in a copy.
void aesCbcEncrypt(const quint8 *iv, quint8 *data, quint32 blockCount, const quint8 *key);
void aesCbcDecrypt(const quint8 *iv, quint8 *data, quint32 blockCount, const quint8 *key);

// One AES-256 key-schedule step: the 32-byte state becomes the next two round
// keys and the round constant advances.
void aesNextRoundKey(quint8 *state, quint8 *roundConstant);

void aesXor16(quint8 *destination, const quint8 *source);

#endif // AES_H
