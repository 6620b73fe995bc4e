#include "cipherkey.h"

#include "regularfile.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct KeyStore
{
    quint8 key[CipherKey::keySize];
    quint8 iv[CipherKey::ivSize];
    bool configured;
};

KeyStore store = {};

// A key file holds two short lines; anything much larger is not one.
constexpr qint64 largestKeyFile = 4096;

void wipe(QByteArray &bytes)
{
    bytes.fill('\0');
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    if (c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// A stretch of the file's text, so that no entry is copied out of the one
// buffer that is wiped after reading.
struct Span
{
    const char *begin = nullptr;
    const char *end = nullptr;

    bool isNull() const { return !begin; }
    int size() const { return int(end - begin); }
    bool operator==(const char *text) const
    {
        return size() == int(std::strlen(text)) && std::memcmp(begin, text, size()) == 0;
    }

    Span trimmed() const
    {
        Span span = *this;
        while (span.begin < span.end && isSpace(*span.begin))
            ++span.begin;
        while (span.end > span.begin && isSpace(span.end[-1]))
            --span.end;
        return span;
    }
};

// The two entries of a key file. The file is read here rather than through
// QSettings, which keeps the text of every file it read in a process-wide
// cache that no wipe reaches, answers from that cache for a file replaced by
// one of the same size and time stamp, and turns "@Variant(...)" values into
// objects. Lines are "name = value" pairs, blank or
// comment (';' or '#') lines, and section headers; entries count before any
// header and under [General], as an INI file has them. Returns false for a
// text that is not such a file, or that names an entry twice.
bool parseEntries(const QByteArray &text, Span *key, Span *iv)
{
    const char *lineBegin = text.constData();
    const char *const textEnd = lineBegin + text.size();
    // Editors on Windows may start the file with a byte order mark.
    if (text.startsWith("\xEF\xBB\xBF"))
        lineBegin += 3;

    bool inGeneral = true;
    while (lineBegin < textEnd) {
        const char *lineEnd = static_cast<const char *>(
                std::memchr(lineBegin, '\n', size_t(textEnd - lineBegin)));
        if (!lineEnd)
            lineEnd = textEnd;
        const Span line = Span{lineBegin, lineEnd}.trimmed();
        lineBegin = lineEnd + 1;

        if (line.size() == 0 || *line.begin == ';' || *line.begin == '#')
            continue;
        if (*line.begin == '[') {
            if (line.end[-1] != ']')
                return false;
            inGeneral = Span{line.begin + 1, line.end - 1}.trimmed() == "General";
            continue;
        }
        const char *equals
                = static_cast<const char *>(std::memchr(line.begin, '=', size_t(line.size())));
        if (!equals)
            return false;
        if (!inGeneral)
            continue;
        const Span name = Span{line.begin, equals}.trimmed();
        Span *entry = name == "key" ? key : name == "iv" ? iv : nullptr;
        if (!entry)
            continue;
        if (!entry->isNull())
            return false;
        *entry = Span{equals + 1, line.end}.trimmed();
    }
    return true;
}

// Turns one entry into bytes; returns an error text, empty on success. The
// texts name the entry but never show its value.
QString readHexEntry(Span value, const QString &name, int size, const QString &shownPath,
                     QByteArray *bytes)
{
    if (value.isNull())
        return CipherKey::tr("The cipher key file %1 has no \"%2\" entry.").arg(shownPath, name);
    if (!std::all_of(value.begin, value.end, isHexDigit)) {
        return CipherKey::tr("The \"%1\" entry of the cipher key file %2 is not a hexadecimal "
                             "number.")
                .arg(name, shownPath);
    }
    if (value.size() != 2 * size) {
        return CipherKey::tr("The \"%1\" entry of the cipher key file %2 must have %3 "
                             "hexadecimal digits (%4 bytes).")
                .arg(name, shownPath, QString::number(2 * size), QString::number(size));
    }
    bytes->resize(size);
    for (int i = 0; i < size; ++i)
        (*bytes)[i] = char(hexValue(value.begin[2 * i]) << 4 | hexValue(value.begin[2 * i + 1]));
    return QString();
}

// Why the key file cannot be used as found, or an empty text. The texts name
// the file, say what is wrong and, where the operator can mend it, how.
QString openFaultText(RegularFile::Fault fault, const QString &shownPath)
{
    switch (fault) {
    case RegularFile::NoFault:
        return QString();
    case RegularFile::DoesNotExist:
        return CipherKey::tr("The cipher key file %1 does not exist.").arg(shownPath);
    case RegularFile::FolderNotSearchable:
        return CipherKey::tr("The cipher key file %1 cannot be reached: this user may not "
                             "search one of its folders.")
                .arg(shownPath);
    case RegularFile::SymlinkLoop:
        return CipherKey::tr("The cipher key file %1 cannot be reached: its path runs into a "
                             "loop of symbolic links.")
                .arg(shownPath);
    case RegularFile::NoReadPermission:
    case RegularFile::NotRegular:
    case RegularFile::OpenFailed:
        break;
    }
    return CipherKey::tr("The cipher key file %1 cannot be read.").arg(shownPath);
}

// A secret that others may read, or replace with a key of their own, is not
// used, as a private key of ssh is not: the file must belong to the user (or
// to root) and be closed to the group and to others.
QString exposureText(const RegularFile &file, const QString &shownPath)
{
    if (file.ownerId() != ::geteuid() && file.ownerId() != 0) {
        return CipherKey::tr("The cipher key file %1 belongs to another user. Use a key file "
                             "of your own, readable by you only (chmod 600).")
                .arg(shownPath);
    }
    if (file.mode() & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) {
        return CipherKey::tr("The cipher key file %1 can be read or written by other users. "
                             "Make it readable and writable by its owner only (chmod 600).")
                .arg(shownPath);
    }
    return QString();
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
    RegularFile file(path);
    QString error = openFaultText(file.fault(), shownPath);
    if (error.isEmpty())
        error = exposureText(file, shownPath);
    if (error.isEmpty() && file.size() > largestKeyFile) {
        error = tr("The cipher key file %1 is larger than %2 bytes, too large for a key file.")
                        .arg(shownPath, QString::number(largestKeyFile));
    }
    if (error.isEmpty()) {
        QByteArray text;
        if (!file.readAll(&text, largestKeyFile)) {
            error = tr("The cipher key file %1 cannot be read.").arg(shownPath);
        } else {
            Span keyText;
            Span ivText;
            if (!parseEntries(text, &keyText, &ivText)) {
                error = tr("The cipher key file %1 is not a valid INI file.").arg(shownPath);
            } else {
                QByteArray key;
                QByteArray iv;
                error = readHexEntry(keyText, QStringLiteral("key"), keySize, shownPath, &key);
                if (error.isEmpty())
                    error = readHexEntry(ivText, QStringLiteral("iv"), ivSize, shownPath, &iv);
                if (error.isEmpty())
                    configure(key, iv);
                wipe(key);
                wipe(iv);
            }
        }
        wipe(text);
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
