// The cipher key file loader on arbitrary file contents. A load either
// configures exactly the key and IV the file holds, or fails with a text
// that names the file and shows no key material, and leaves no key behind.

#include "fuzzsupport.h"

#include "aescipher.h"
#include "cipherkey.h"
#include "referencecipher.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QVariant>

#include <new>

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

// The entry as a file reader sees it: the bytes, when it is a text of
// exactly 2 * size hexadecimal digits; a null array otherwise.
QByteArray entryBytes(const QSettings &settings, const QString &name, int size)
{
    const QVariant value = settings.value(name);
    if (value.type() != QVariant::String)
        return QByteArray();
    const QString text = value.toString();
    if (text.size() != 2 * size)
        return QByteArray();
    for (const QChar c : text) {
        if (!isHexDigit(c))
            return QByteArray();
    }
    return QByteArray::fromHex(text.toLatin1());
}

// Whether Qt can read the file's top-level values at all: a damaged
// serialized value makes it throw std::bad_alloc, and the loader refuses
// such a file.
bool readable(const QSettings &settings)
{
    try {
        settings.contains(QStringLiteral("key"));
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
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

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(contents) == contents.size();
}

struct Workspace
{
    QTemporaryDir dir;
    // A new file name for every run: the INI reader caches files by name
    // and can miss a rewrite of the same size within one clock tick.
    quint64 runs = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Workspace workspace;
    FUZZ_CHECK(workspace.dir.isValid());
    const QString path
            = workspace.dir.filePath(QStringLiteral("cipher-%1.key").arg(++workspace.runs));
    FUZZ_CHECK(writeFile(path, QByteArray(reinterpret_cast<const char *>(data), int(size))));

    FUZZ_CHECK(CipherKey::configure(earlierKey, earlierIv));
    QString errorText;
    const bool loaded = CipherKey::loadFile(path, &errorText);

    QByteArray key;
    QByteArray iv;
    {
        const QSettings settings(path, QSettings::IniFormat);
        if (readable(settings)) {
            key = entryBytes(settings, QStringLiteral("key"), CipherKey::keySize);
            iv = entryBytes(settings, QStringLiteral("iv"), CipherKey::ivSize);
        }
    }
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
