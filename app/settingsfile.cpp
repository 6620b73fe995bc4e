#include "settingsfile.h"

#include "regularfile.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Linux follows at most 40 symbolic links in resolving one path.
constexpr int largestLinkCount = 40;

// A descriptor closed when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : descriptor(descriptor) { }
    ~Descriptor()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int handle() const { return descriptor; }

private:
    const int descriptor;
};

// Qt turns the "@Variant(...)" values of a file back into objects when a
// key of their section is first asked for, the whole section at once. A
// damaged one can claim more memory than there is, and Qt then throws
// std::bad_alloc out of every read of the section, which ended the program.
bool topLevelReadable(const QSettings &settings)
{
    try {
        settings.contains(QStringLiteral("WindowGeometry"));
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Qt's settings of the open file at descriptor, or none when Qt cannot
// open it. Qt opens a settings file by name, and answers a name it has read
// before from what it remembers when the file there has the same size and
// time stamp: a file saved anew within one tick of a coarse file system
// clock would load as the one before. So Qt reads the file under
// /proc/self/fd/N, N being a descriptor of our own that first leads to an
// empty file, which makes Qt forget whatever it holds under that name, and
// then to the file. No file is made on the way: a load needs neither the
// temporary folder nor room on any disk.
std::unique_ptr<QSettings> settingsOfDescriptor(int descriptor)
{
    const Descriptor own(::memfd_create("settings", MFD_CLOEXEC));
    if (own.handle() < 0)
        return nullptr;
    const QString name = QStringLiteral("/proc/self/fd/%1").arg(own.handle());
    {
        const QSettings forget(name, QSettings::IniFormat);
    }
    if (::dup3(descriptor, own.handle(), O_CLOEXEC) < 0)
        return nullptr;
    // Qt reads the whole file here; the descriptor may close after it.
    auto settings = std::make_unique<QSettings>(name, QSettings::IniFormat);
    if (settings->status() == QSettings::AccessError)
        return nullptr;
    return settings;
}

// Qt's settings of an INI text, read from an anonymous file in memory.
std::unique_ptr<QSettings> settingsOfText(const QByteArray &text)
{
    const Descriptor file(::memfd_create("settings-text", MFD_CLOEXEC));
    if (file.handle() < 0)
        return nullptr;
    for (qint64 written = 0; written < text.size();) {
        const ssize_t count
                = ::write(file.handle(), text.constData() + written, size_t(text.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return nullptr;
        written += count;
    }
    return settingsOfDescriptor(file.handle());
}

bool readable(const std::unique_ptr<QSettings> &settings)
{
    return settings && topLevelReadable(*settings);
}

// The lines that Qt can read, found by halving the parts it cannot.
QByteArrayList readableLines(const QByteArrayList &lines)
{
    if (readable(settingsOfText(lines.join('\n'))))
        return lines;
    if (lines.size() <= 1)
        return {};
    const int half = lines.size() / 2;
    return readableLines(lines.mid(0, half)) + readableLines(lines.mid(half));
}

// The INI text of values as Qt writes it. Qt reports no error for a file it
// could write only in part (a full disk, a file size limit), so the text is
// accepted only when it is complete: every key reads back and its last line
// has its end.
bool iniText(const SettingsValues &values, QByteArray *text)
{
    const QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    const QString name = dir.filePath(QStringLiteral("settings.ini"));
    {
        QSettings settings(name, QSettings::IniFormat);
        for (const auto &value : values)
            settings.setValue(value.first, value.second);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return false;
    }
    RegularFile file(name);
    if (!file.readAll(text) || !text->endsWith('\n'))
        return false;
    // Not from what Qt remembers of the name it has just written.
    const std::unique_ptr<QSettings> readBack = settingsOfDescriptor(file.handle());
    if (!readable(readBack))
        return false;
    QSet<QString> keys;
    for (const auto &value : values)
        keys.insert(value.first);
    const QStringList readKeys = readBack->allKeys();
    return QSet<QString>(readKeys.cbegin(), readKeys.cend()) == keys;
}

// The file that a save to path replaces, or makes, as the system resolves
// the path when it creates a file there (open with O_CREAT): name by name
// from the root, each link's text followed from the link's own folder, ".."
// the parent of the folder reached so far, a last name that is a link
// followed even where it leads to no file yet. QSaveFile would follow a link
// by its text alone, where "linkdir/.." is the folder of the link, not the
// parent of the folder it leads to. Empty where the system would refuse the
// path (a folder on the way missing or no folder, more links than it
// follows, a loop among them) and where it leads to anything but a regular
// file: a rename would put a regular file in the place of a folder, a device
// or a named pipe, and a link to /dev/null would break it for the machine.
QString saveTarget(const QString &path)
{
    QByteArray absolute = QFile::encodeName(path);
    if (absolute.isEmpty() || absolute.contains('\0'))
        return {};
    if (!absolute.startsWith('/'))
        absolute = QFile::encodeName(QDir::currentPath()) + '/' + absolute;
    QByteArrayList pending = absolute.split('/');
    QByteArrayList reached;
    int links = 0;
    while (!pending.isEmpty()) {
        const QByteArray name = pending.takeFirst();
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            if (!reached.isEmpty())
                reached.removeLast();
            continue;
        }
        const QByteArray candidate = '/' + (reached + QByteArrayList{name}).join('/');
        struct stat status;
        if (::lstat(candidate.constData(), &status) != 0) {
            // Only the last name may be missing: that is the file to make.
            if (errno == ENOENT && pending.isEmpty())
                return QFile::decodeName(candidate);
            return {};
        }
        if (S_ISLNK(status.st_mode)) {
            if (++links > largestLinkCount)
                return {};
            QByteArray target(PATH_MAX, '\0');
            const ssize_t length
                    = ::readlink(candidate.constData(), target.data(), size_t(target.size()));
            if (length <= 0 || length >= target.size())
                return {};
            target.truncate(int(length));
            if (target.startsWith('/'))
                reached.clear();
            pending = target.split('/') + pending;
            continue;
        }
        if (pending.isEmpty())
            return S_ISREG(status.st_mode) ? QFile::decodeName(candidate) : QString();
        // Anything after a name that is no folder, even a final slash.
        if (!S_ISDIR(status.st_mode))
            return {};
        reached.append(name);
    }
    // What is left is a folder: the path ended in a slash, "." or "..".
    return {};
}

} // namespace

SettingsReader::SettingsReader(const QString &path)
{
    RegularFile file(path);
    if (!file.isOpen())
        return;
    settings = settingsOfDescriptor(file.handle());
    if (!settings || topLevelReadable(*settings))
        return;
    settings.reset();
    QByteArray text;
    if (!file.readAll(&text))
        return;
    settings = settingsOfText(readableLines(text.split('\n')).join('\n'));
    if (!readable(settings))
        settings.reset();
}

SettingsReader::~SettingsReader() = default;

QVariant SettingsReader::value(const QString &key, const QVariant &defaultValue) const
{
    return settings ? settings->value(key, defaultValue) : defaultValue;
}

// The earlier file stays where it is until the new one is complete, for
// anybody reading it meanwhile and in case the program ends during the save:
// QSaveFile commits a file whose last buffered bytes could not be written,
// so each step is checked here before the commit.
bool writeSettingsFile(const QString &path, const SettingsValues &values)
{
    const QString target = saveTarget(path);
    if (target.isEmpty())
        return false;
    QByteArray text;
    if (!iniText(values, &text))
        return false;
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // An uncommitted QSaveFile removes what it has written.
    if (file.write(text) != text.size() || !file.flush())
        return false;
    // Some file systems report a lack of room only when the data goes out.
    if (::fsync(file.handle()) != 0 && errno != EINVAL)
        return false;
    return file.commit();
}
