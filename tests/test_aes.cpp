/*
 * Tests the AES code at two levels. The first is the raw functions: context setup, one-block
 * encryption and decryption, one key-schedule step, and CBC over a count of 16-byte blocks. The
 * second is the AesCipher wrappers, which take byte arrays or work in place with the key and IV
 * held by CipherKey. Results are checked against the published vectors below, against
 * ReferenceCipher as an independent CBC implementation, and against each other. init configures
 * CipherKey before every test function with one key and IV, drawn from a fixed seed. So a function
 * that clears the key cannot affect the next, and cleanupTestCase clears it at the end.
 */
#include "aes.h"
#include "aescipher.h"
#include "cipherkey.h"
#include "referencecipher.h"
#include "testdata.h"

#include <QtCore/QRandomGenerator>
#include <QtTest/QtTest>

#include <cstring>

namespace {

QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

// Read-only view as unsigned bytes, for the C-style functions; it goes through constData, so
// nothing is detached or written.
const quint8 *bytes(const QByteArray &data)
{
    return reinterpret_cast<const quint8 *>(data.constData());
}

// Writable view: data() detaches a shared QByteArray first, so writes land in this copy and not in
// the array it was copied from.
quint8 *bytes(QByteArray &data)
{
    return reinterpret_cast<quint8 *>(data.data());
}

// The key, IV and four-block texts of the SP 800-38A example. knownAnswer uses the first block
// without chaining. cbcVectors uses all four blocks with the IV, and keyScheduleStep starts from
// the same key.
const QByteArray sp800Key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const QByteArray sp800Iv = hex("000102030405060708090a0b0c0d0e0f");
const QByteArray sp800Plaintext = hex("6bc1bee22e409f96e93d7e117393172a"
                                      "ae2d8a571e03ac9c9eb76fac45af8e51"
                                      "30c81c46a35ce411e5fbc1191a0a52ef"
                                      "f69f2445df4f9b17ad2b417be66c3710");
const QByteArray sp800Ciphertext = hex("f58c4c04d6e5f1ba779eabfb5f7bfbd6"
                                       "9cfc4e967edb808d679f777bc6702c7d"
                                       "39f23369a9d9bacfa530e26304231461"
                                       "b2eb05e2c39be9fcda6c19078c6a9d1b");

} // namespace

class TestAes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();

    void knownAnswer_data();
    void knownAnswer();
    void keyScheduleStep();
    void cbcVectors();
    void cbcTouchesOnlyItsBlocks_data();
    void cbcTouchesOnlyItsBlocks();
    void agreesWithOpenSsl();

    void inPlaceProcessesWholeBlocks_data();
    void inPlaceProcessesWholeBlocks();
    void chainingRestartsAtEveryCall();
    void unconfiguredKeyChangesNothing();
    void configuredForms();
    void byteArrayFormsRefuseSizes_data();
    void byteArrayFormsRefuseSizes();
    void oneBlockForms();

private:
    // Drawn on the first init and kept for all later functions, so in-place tests can rebuild
    // their expected output with ReferenceCipher from m_key and m_iv.
    QByteArray m_key;
    QByteArray m_iv;
};

void TestAes::init()
{
    // Only the first call draws. Later calls configure the same key again because a test such as
    // unconfiguredKeyChangesNothing clears CipherKey.
    if (m_key.isEmpty()) {
        QRandomGenerator random(0x5eed);
        m_key = randomBytes(random, 32);
        m_iv = randomBytes(random, 16);
    }
    QVERIFY(CipherKey::configure(m_key, m_iv));
}

void TestAes::cleanupTestCase()
{
    CipherKey::clear();
}

void TestAes::knownAnswer_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("plaintext");
    QTest::addColumn<QByteArray>("ciphertext");
    QTest::addColumn<QByteArray>("lastRoundKey");

    QTest::newRow("FIPS-197 C.3") << hex(
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")
                                  << hex("00112233445566778899aabbccddeeff")
                                  << hex("8ea2b7ca516745bfeafc49904b496089")
                                  << hex("24fc79ccbf0979e9371ac23c6d68de36");
    QTest::newRow("SP 800-38A F.1.5 block 1, FIPS-197 A.3 key")
            << sp800Key << sp800Plaintext.left(16) << hex("f3eed1bdb5d2a03c064b5a7e3db181f8")
            << hex("fe4890d1e6188d0b046df344706c631e");
}

void TestAes::knownAnswer()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plaintext);
    QFETCH(QByteArray, ciphertext);
    QFETCH(QByteArray, lastRoundKey);

    // After init, encryptionKey holds the 32-byte cipher key itself. The first 16 bytes of
    // decryptionKey hold the row's lastRoundKey, the final round key of the expansion.
    AesContext context;
    aesContextInit(&context, bytes(key));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(context.encryptionKey), 32), key);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(context.decryptionKey), 16), lastRoundKey);
    const AesContext initialised = context;

    QByteArray block = plaintext;
    aesEncryptOneBlock(&context, bytes(block));
    QCOMPARE(block, ciphertext);
    aesDecryptOneBlock(&context, bytes(block));
    QCOMPARE(block, plaintext);

    // Block operations may change only the working key.
    QVERIFY(std::memcmp(context.encryptionKey, initialised.encryptionKey, 32) == 0);
    QVERIFY(std::memcmp(context.decryptionKey, initialised.decryptionKey, 32) == 0);

    // Clearing must zero every byte of the context, working state included, as the comparison with
    // a value-initialised context shows.
    aesContextClear(&context);
    const AesContext zero = {};
    QVERIFY(std::memcmp(&context, &zero, sizeof(context)) == 0);
}

void TestAes::keyScheduleStep()
{
    // FIPS-197 A.3: one step from the cipher key gives words w8 to w15.
    QByteArray state = sp800Key;
    // aesNextRoundKey advances the 32-byte state and the round constant in place. One step turns
    // 0x01 into 0x02. Seven steps in all double it to 0x80, and the first 16 bytes then equal the
    // last round key that knownAnswer expects for this key.
    quint8 roundConstant = 0x01;
    aesNextRoundKey(bytes(state), &roundConstant);
    QCOMPARE(state, hex("9ba354118e6925afa51a8b5f2067fcdea8b09c1a93d194cdbe49846eb75d5b9a"));
    QCOMPARE(roundConstant, quint8(0x02));

    for (int step = 1; step < 7; ++step)
        aesNextRoundKey(bytes(state), &roundConstant);
    QCOMPARE(roundConstant, quint8(0x80));
    QCOMPARE(state.left(16), hex("fe4890d1e6188d0b046df344706c631e"));
}

void TestAes::cbcVectors()
{
    const QByteArray iv = sp800Iv;
    const QByteArray key = sp800Key;
    // iv and key share their buffers with sp800Iv and sp800Key, so a write
    // through either pointer would change both sides of a comparison with
    // those: they are compared with text of their own.
    const QByteArray ivHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray keyHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

    QByteArray data = sp800Plaintext;
    // Four blocks are the 64 bytes of the vector. Each direction must leave iv and key as they
    // were, which the hex comparisons check after both calls.
    aesCbcEncrypt(bytes(iv), bytes(data), 4, bytes(key));
    QCOMPARE(data, sp800Ciphertext);
    QCOMPARE(iv.toHex(), ivHex);
    QCOMPARE(key.toHex(), keyHex);
    aesCbcDecrypt(bytes(iv), bytes(data), 4, bytes(key));
    QCOMPARE(data, sp800Plaintext);
    QCOMPARE(iv.toHex(), ivHex);
    QCOMPARE(key.toHex(), keyHex);
}

void TestAes::cbcTouchesOnlyItsBlocks_data()
{
    QTest::addColumn<quint32>("blockCount");
    QTest::newRow("0 blocks") << 0u;
    QTest::newRow("1 block") << 1u;
    QTest::newRow("4 blocks") << 4u;
}

void TestAes::cbcTouchesOnlyItsBlocks()
{
    QFETCH(quint32, blockCount);
    // Seeding with the block count gives each row its own repeatable data. 68 bytes exceed the
    // largest case (4 blocks, 64 bytes), so a tail always follows that must stay untouched; with 0
    // blocks the whole buffer must stay.
    QRandomGenerator random(blockCount);
    const QByteArray original = randomBytes(random, 68);
    const int processed = int(blockCount) * 16;

    QByteArray data = original;
    aesCbcEncrypt(bytes(sp800Iv), bytes(data), blockCount, bytes(sp800Key));
    QCOMPARE(data.mid(processed), original.mid(processed));
    QCOMPARE(data.left(processed),
             ReferenceCipher::encryptCbc(sp800Key, sp800Iv, original.left(processed)));

    aesCbcDecrypt(bytes(sp800Iv), bytes(data), blockCount, bytes(sp800Key));
    QCOMPARE(data, original);
}

void TestAes::agreesWithOpenSsl()
{
    // 400 rounds of random key, IV and length; bounded's upper limit is exclusive, so lengths run
    // from 1 to 91 blocks. Decrypting random data as if it were ciphertext gives a second,
    // independent expectation.
    QRandomGenerator random(20240601);
    for (int i = 0; i < 400; ++i) {
        const QByteArray key = randomBytes(random, 32);
        const QByteArray iv = randomBytes(random, 16);
        const int blocks = random.bounded(1, 92);
        const QByteArray data = randomBytes(random, blocks * 16);

        const QByteArray expectedCipher = ReferenceCipher::encryptCbc(key, iv, data);
        const QByteArray expectedPlain = ReferenceCipher::decryptCbc(key, iv, data);
        // Makes sure the reference produced output before it serves as the expectation for both
        // directions.
        QVERIFY(!expectedCipher.isEmpty() && !expectedPlain.isEmpty());

        QByteArray buffer = data;
        aesCbcEncrypt(bytes(iv), bytes(buffer), quint32(blocks), bytes(key));
        QCOMPARE(buffer, expectedCipher);
        buffer = data;
        aesCbcDecrypt(bytes(iv), bytes(buffer), quint32(blocks), bytes(key));
        QCOMPARE(buffer, expectedPlain);

        // Argument order differs: AesCipher takes the IV before the key, ReferenceCipher the key
        // before the IV.
        QCOMPARE(AesCipher::encryptCbc(iv, key, data), expectedCipher);
        QCOMPARE(AesCipher::decryptCbc(iv, key, data), expectedPlain);
    }
}

void TestAes::inPlaceProcessesWholeBlocks_data()
{
    QTest::addColumn<int>("len");
    // Empty, partial (1, 15), exact (16, 512) and block-plus-tail lengths (33, 520); 1456 is
    // exactly 91 blocks.
    for (const int len : {0, 1, 15, 16, 33, 512, 520, 1456})
        QTest::addRow("len %d", len) << len;
}

void TestAes::inPlaceProcessesWholeBlocks()
{
    QFETCH(int, len);
    QRandomGenerator random(quint32(len) + 1);
    const QByteArray original = randomBytes(random, len);
    // Only whole blocks are processed: len 33 gives 33 / 16 * 16 = 32, so the last byte must come
    // back unchanged.
    const int processed = len / 16 * 16;

    QByteArray data = original;
    // In-place forms use the key and IV set in CipherKey by init, hence the expectation built from
    // m_key and m_iv.
    AesCipher::encryptInPlace(data.data(), quint64(len));
    QCOMPARE(data.mid(processed), original.mid(processed));
    QCOMPARE(data.left(processed),
             ReferenceCipher::encryptCbc(m_key, m_iv, original.left(processed)));

    AesCipher::decryptInPlace(data.data(), quint64(len));
    QCOMPARE(data, original);
}

void TestAes::chainingRestartsAtEveryCall()
{
    // Each in-place call starts chaining again from the configured IV. The same 512 bytes encrypt
    // the same way twice. The second of two 16-byte calls is the first block of a fresh chain, so
    // it matches the reference for that block alone and differs from the one-call result.
    QRandomGenerator random(7);
    const QByteArray block = randomBytes(random, 512);
    QByteArray first = block;
    QByteArray second = block;
    AesCipher::encryptInPlace(first.data(), 512);
    AesCipher::encryptInPlace(second.data(), 512);
    QCOMPARE(first, second);

    const QByteArray twoBlocks = block.left(32);
    QByteArray oneCall = twoBlocks;
    AesCipher::encryptInPlace(oneCall.data(), 32);
    QByteArray twoCalls = twoBlocks;
    AesCipher::encryptInPlace(twoCalls.data(), 16);
    AesCipher::encryptInPlace(twoCalls.data() + 16, 16);
    QCOMPARE(twoCalls.left(16), oneCall.left(16));
    QVERIFY(twoCalls.mid(16) != oneCall.mid(16));
    QCOMPARE(twoCalls.mid(16), ReferenceCipher::encryptCbc(m_key, m_iv, twoBlocks.mid(16)));
}

void TestAes::unconfiguredKeyChangesNothing()
{
    // With no key, in-place calls leave the data as it was and the array forms return a null
    // QByteArray; init configures again before the next test function.
    CipherKey::clear();
    QVERIFY(!CipherKey::isConfigured());

    const QByteArray original(64, 'x');
    QByteArray data = original;
    AesCipher::encryptInPlace(data.data(), quint64(data.size()));
    QCOMPARE(data, original);
    AesCipher::decryptInPlace(data.data(), quint64(data.size()));
    QCOMPARE(data, original);

    QVERIFY(AesCipher::encryptConfigured(original).isNull());
    QVERIFY(AesCipher::decryptConfigured(original).isNull());
}

void TestAes::configuredForms()
{
    QRandomGenerator random(32);
    const QByteArray original = randomBytes(random, 32);
    const QByteArray argument = original;

    // Three routes must give the same CBC result: encryptConfigured, encryptInPlace, and
    // encryptCbc with m_iv and m_key. Both decrypting forms must then return the original.
    const QByteArray encrypted = AesCipher::encryptConfigured(argument);
    QCOMPARE(argument, original);
    QByteArray inPlace = original;
    AesCipher::encryptInPlace(inPlace.data(), 32);
    QCOMPARE(encrypted, inPlace);
    QCOMPARE(AesCipher::encryptCbc(m_iv, m_key, original), encrypted);

    QCOMPARE(AesCipher::decryptConfigured(encrypted), original);
    QCOMPARE(AesCipher::decryptCbc(m_iv, m_key, encrypted), original);
}

// Selects which AesCipher array form a row of byteArrayFormsRefuseSizes calls; Q_DECLARE_METATYPE
// lets it serve as a test data column.
enum class Form {
    EncryptConfigured,
    DecryptConfigured,
    EncryptCbc,
    DecryptCbc,
    EncryptBlock,
    DecryptBlock
};
Q_DECLARE_METATYPE(Form)

void TestAes::byteArrayFormsRefuseSizes_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<int>("keySize");
    QTest::addColumn<int>("ivSize");
    QTest::addColumn<int>("dataSize");

    const struct
    {
        Form form;
        const char *name;
    } forms[] = {
            {Form::EncryptConfigured, "encryptConfigured"},
            {Form::DecryptConfigured, "decryptConfigured"},
            {Form::EncryptCbc, "encryptCbc"},
            {Form::DecryptCbc, "decryptCbc"},
            {Form::EncryptBlock, "encryptBlock"},
            {Form::DecryptBlock, "decryptBlock"},
    };
    // Configured forms vary only the data size. CBC forms vary data, key and IV. Block forms vary
    // key and data, but only data shorter than one block, since oneBlockForms shows 20 bytes are
    // accepted. Key sizes 0, 31 and 33 and IV sizes 0, 15 and 17 straddle the required 32 and 16;
    // data sizes 15, 17 and 24 are not whole blocks.
    for (const auto &f : forms) {
        const bool configured
                = f.form == Form::EncryptConfigured || f.form == Form::DecryptConfigured;
        const bool block = f.form == Form::EncryptBlock || f.form == Form::DecryptBlock;
        if (configured || !block) {
            for (const int size : {0, 15, 17, 24})
                QTest::addRow("%s data %d", f.name, size) << f.form << 32 << 16 << size;
        }
        if (!configured) {
            for (const int size : {0, 31, 33})
                QTest::addRow("%s key %d", f.name, size) << f.form << size << 16 << 32;
        }
        if (!configured && !block) {
            for (const int size : {0, 15, 17})
                QTest::addRow("%s iv %d", f.name, size) << f.form << 32 << size << 32;
        }
        if (block) {
            for (const int size : {0, 1, 15})
                QTest::addRow("%s data %d", f.name, size) << f.form << 32 << 16 << size;
        }
    }
}

void TestAes::byteArrayFormsRefuseSizes()
{
    QFETCH(Form, form);
    QFETCH(int, keySize);
    QFETCH(int, ivSize);
    QFETCH(int, dataSize);
    const QByteArray key(keySize, 'k');
    const QByteArray iv(ivSize, 'i');
    const QByteArray data(dataSize, 'd');

    // Starts non-null, so a form that never assigns cannot pass. A refused size must give a null
    // array, not merely an empty one.
    QByteArray result("not null");
    switch (form) {
    case Form::EncryptConfigured:
        result = AesCipher::encryptConfigured(data);
        break;
    case Form::DecryptConfigured:
        result = AesCipher::decryptConfigured(data);
        break;
    case Form::EncryptCbc:
        result = AesCipher::encryptCbc(iv, key, data);
        break;
    case Form::DecryptCbc:
        result = AesCipher::decryptCbc(iv, key, data);
        break;
    case Form::EncryptBlock:
        result = AesCipher::encryptBlock(key, data);
        break;
    case Form::DecryptBlock:
        result = AesCipher::decryptBlock(key, data);
        break;
    }
    QVERIFY(result.isNull());
}

void TestAes::oneBlockForms()
{
    // encryptBlock encrypts only the first 16 bytes, as one block with a zero IV, and copies the
    // rest unchanged. 20 bytes give 16 encrypted plus 4 plain; with 32 bytes the second block
    // stays plain, where encryptCbc would encrypt it too.
    QRandomGenerator random(20);
    const QByteArray key = randomBytes(random, 32);
    const QByteArray zeroIv(16, '\0');

    const QByteArray twenty = randomBytes(random, 20);
    const QByteArray encrypted = AesCipher::encryptBlock(key, twenty);
    QCOMPARE(encrypted.size(), 20);
    QCOMPARE(encrypted.left(16), ReferenceCipher::encryptCbc(key, zeroIv, twenty.left(16)));
    QCOMPARE(encrypted.mid(16), twenty.mid(16));
    QCOMPARE(AesCipher::decryptBlock(key, encrypted), twenty);

    const QByteArray thirtyTwo = randomBytes(random, 32);
    const QByteArray block = AesCipher::encryptBlock(key, thirtyTwo);
    QCOMPARE(block.size(), 32);
    QCOMPARE(block.left(16), AesCipher::encryptCbc(zeroIv, key, thirtyTwo).left(16));
    QCOMPARE(block.mid(16), thirtyTwo.mid(16));
}

QTEST_GUILESS_MAIN(TestAes)
#include "test_aes.moc"
