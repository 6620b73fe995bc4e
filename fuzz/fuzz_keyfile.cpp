// The cipher key file loader on arbitrary file contents. A load either
// configures exactly the key and IV the file holds, or fails with a text
// that names the file and shows no key material, and leaves no key behind.

#include "fuzzsupport.h"

#include "aescipher.h"
#include "cipherkey.h"
#include "referencecipher.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

namespace {

// A key that every run installs first, so that a failed load must be seen
// to remove it.
const QByteArray earlierKey(CipherKey::keySize, char(0x5a));
const QByteArray earlierIv(CipherKey::ivSize, char(0xa5));

// Two blocks, so that the IV shows in the first and the chaining in the
// second.
const QByteArray probe = QByteArrayLiteral("The probe text in two AES blocks");

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// What the key file holds, read with regular expressions: the key and IV
// when the file is a well-formed INI text whose general section names each
// once with the right number of hexadecimal digits; null arrays otherwise.
struct KeyFileContents
{
    QByteArray key;
    QByteArray iv;
};

KeyFileContents expectedContents(QByteArray text)
{
    static const QRegularExpression header(QStringLiteral("^\\[(.*)\\]$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression entry(QStringLiteral("^([^=]*)=(.*)$"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression keyHex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    static const QRegularExpression ivHex(QStringLiteral("^[0-9A-Fa-f]{32}$"));

    if (text.size() > 4096)
        return {};
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    bool general = true;
    QHash<QString, QString> values;
    for (const QByteArray &rawLine : text.split('\n')) {
        // With its size: the QByteArray overload stops at a NUL byte.
        const QByteArray trimmed = rawLine.trimmed();
        const QString line = QString::fromLatin1(trimmed.constData(), trimmed.size());
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))
            || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const QRegularExpressionMatch match = header.match(line);
            if (!match.hasMatch())
                return {};
            general = match.captured(1).trimmed() == QLatin1String("General");
            continue;
        }
        const QRegularExpressionMatch match = entry.match(line);
        if (!match.hasMatch())
            return {};
        const QString name = match.captured(1).trimmed();
        if (!general || (name != QLatin1String("key") && name != QLatin1String("iv")))
            continue;
        if (values.contains(name))
            return {};
        values.insert(name, match.captured(2).trimmed());
    }
    const QString key = values.value(QStringLiteral("key"));
    const QString iv = values.value(QStringLiteral("iv"));
    if (!keyHex.match(key).hasMatch() || !ivHex.match(iv).hasMatch())
        return {};
    return {QByteArray::fromHex(key.toLatin1()), QByteArray::fromHex(iv.toLatin1())};
}

// The longest run of hexadecimal digits: the texts themselves have none
// longer than a few letters, so a long run is key material (or a piece of
// it) that got into the message.
int longestHexRun(const QString &text)
{
    int longest = 0;
    int run = 0;
    for (const QChar c : text) {
        run = isHexDigit(c) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Private to its owner, as the loader wants a key file.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(contents) == contents.size()
            && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One path for every run: the loader must read what the file holds now,
    // not what an earlier run left there.
    static const QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("cipher.key"));
    FUZZ_CHECK(writeFile(path, QByteArray(reinterpret_cast<const char *>(data), int(size))));

    FUZZ_CHECK(CipherKey::configure(earlierKey, earlierIv));
    QString errorText;
    const bool loaded = CipherKey::loadFile(path, &errorText);

    const KeyFileContents expected
            = expectedContents(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    const QByteArray &key = expected.key;
    const QByteArray &iv = expected.iv;
    // A file with both entries well formed loads; any other is refused.
    FUZZ_CHECK(loaded == (!key.isNull() && !iv.isNull()));
    FUZZ_CHECK(CipherKey::isConfigured() == loaded);

    if (loaded) {
        FUZZ_CHECK(key.size() == CipherKey::keySize && iv.size() == CipherKey::ivSize);
        // The configured pair encrypts as the reference cipher does with the
        // file's pair.
        FUZZ_CHECK(AesCipher::encryptConfigured(probe)
                   == ReferenceCipher::encryptCbc(key, iv, probe));
    } else {
        FUZZ_CHECK(AesCipher::encryptConfigured(probe).isNull());
        const QString shownPath = QDir::toNativeSeparators(path);
        FUZZ_CHECK(errorText.contains(shownPath));
        QString withoutPath = errorText;
        withoutPath.remove(shownPath);
        FUZZ_CHECK(longestHexRun(withoutPath) < 8);
    }

    // Without a place for the text the outcome is the same.
    FUZZ_CHECK(CipherKey::configure(earlierKey, earlierIv));
    FUZZ_CHECK(CipherKey::loadFile(path, nullptr) == loaded);
    FUZZ_CHECK(CipherKey::isConfigured() == loaded);

    CipherKey::clear();
    QFile::remove(path);
    return 0;
}
