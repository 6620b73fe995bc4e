#include "settingsfile.h"

#include "regularfile.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Linux follows at most 40 symbolic links in resolving one path.
constexpr int largestLinkCount = 40;

// A descriptor closed when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : descriptor(descriptor) { }
    ~Descriptor() { reset(-1); }
    Descriptor(Descriptor &&other) noexcept : descriptor(std::exchange(other.descriptor, -1)) { }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        reset(std::exchange(other.descriptor, -1));
        return *this;
    }

    int handle() const { return descriptor; }
    void reset(int other)
    {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = other;
    }
    // Whether the descriptor was open and closed without an error, which
    // some file systems report only here.
    bool close() { return descriptor >= 0 && ::close(std::exchange(descriptor, -1)) == 0; }

private:
    int descriptor;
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

// Whether bytes were written whole to descriptor.
bool writeAll(int descriptor, const QByteArray &bytes)
{
    for (qint64 written = 0; written < bytes.size();) {
        const ssize_t count
                = ::write(descriptor, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

// Qt's settings of an INI text, read from an anonymous file in memory.
std::unique_ptr<QSettings> settingsOfText(const QByteArray &text)
{
    const Descriptor file(::memfd_create("settings-text", MFD_CLOEXEC));
    if (file.handle() < 0 || !writeAll(file.handle(), text))
        return nullptr;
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
    // Qt gives an empty temporary path where TMPDIR names no folder, and a
    // folder made from it would land in the root folder.
    const QString tempFolder = QDir::tempPath();
    if (tempFolder.isEmpty())
        return false;
    const QTemporaryDir dir(tempFolder + QStringLiteral("/zavolt-updater-XXXXXX"));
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

// Linux follows a link in a sticky folder that anybody may write (like
// /tmp) only when it belongs to the follower or to the folder's owner
// (fs.protected_symlinks). The rule is applied here whether or not the
// system has it on: a link that another user planted there must not make a
// save replace a file of the operator's.
bool mayFollowLink(int folder, const struct stat &link)
{
    if (link.st_uid == ::geteuid())
        return true;
    struct stat status;
    if (::fstat(folder, &status) != 0)
        return false;
    constexpr mode_t openToAll = S_ISVTX | S_IWOTH;
    return (status.st_mode & openToAll) != openToAll || status.st_uid == link.st_uid;
}

// The text of the link open at descriptor, or empty.
QByteArray linkText(int descriptor)
{
    QByteArray text(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(descriptor, "", text.data(), size_t(text.size()));
    if (length <= 0 || length >= text.size())
        return {};
    text.truncate(int(length));
    return text;
}

// A file told by its device and inode, which no name of it changes.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;

    static FileIdentity of(const struct stat &status) { return {status.st_dev, status.st_ino}; }
    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

// Where a save writes: the folder, held open, and the name in it.
struct SaveTarget
{
    Descriptor folder;
    QByteArray name;
    // Whether a regular file stands at the name, and its mode.
    bool exists = false;
    mode_t mode = 0;
    // That file, held by an O_PATH descriptor (which leaves it closed) so
    // that its inode cannot pass to another file during the save.
    Descriptor file{-1};
    FileIdentity identity{};
};

// The place that a save to path writes, as the system resolves the path
// when it creates a file there (open with O_CREAT), or none where the system
// would refuse or where something else than a regular file stands: a rename
// would put a regular file in the place of a folder, a device or a named
// pipe, and a link to /dev/null would break it for the machine.
//
// Each folder on the way is opened by its descriptor, so that a relative
// path starts from the working folder itself (also one that was removed, or
// whose path is too long to be told), every name stays the bytes it is, and
// what is checked is what is written into: ".." is the parent of the folder
// reached, not of the link's text. Links are read where they stand and
// followed from the link's own folder, a last one even where it leads to no
// file yet, at most as many as the system follows, and only where the
// system would follow them for this user.
std::optional<SaveTarget> saveTarget(const QByteArray &path)
{
    if (path.isEmpty() || path.contains('\0'))
        return std::nullopt;
    constexpr int folderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    SaveTarget target{Descriptor(::open(path.startsWith('/') ? "/" : ".", folderFlags)), {}};
    QByteArrayList pending = path.split('/');
    int links = 0;
    while (target.folder.handle() >= 0 && !pending.isEmpty()) {
        const QByteArray name = pending.takeFirst();
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            target.folder.reset(::openat(target.folder.handle(), "..", folderFlags));
            continue;
        }
        Descriptor entry(::openat(target.folder.handle(), name.constData(),
                                  O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status;
        if (entry.handle() < 0 || ::fstat(entry.handle(), &status) != 0) {
            // Only the last name may be missing: that is the file to make.
            if (errno != ENOENT || !pending.isEmpty())
                return std::nullopt;
            target.name = name;
            return target;
        }
        if (S_ISLNK(status.st_mode)) {
            if (++links > largestLinkCount || !mayFollowLink(target.folder.handle(), status))
                return std::nullopt;
            const QByteArray text = linkText(entry.handle());
            if (text.isEmpty())
                return std::nullopt;
            if (text.startsWith('/'))
                target.folder.reset(::open("/", folderFlags));
            pending = text.split('/') + pending;
            continue;
        }
        if (pending.isEmpty()) {
            if (!S_ISREG(status.st_mode))
                return std::nullopt;
            target.name = name;
            target.exists = true;
            target.mode = status.st_mode;
            target.file = std::move(entry);
            target.identity = FileIdentity::of(status);
            return target;
        }
        // Anything after a name that is no folder, even a final slash.
        if (!S_ISDIR(status.st_mode))
            return std::nullopt;
        target.folder = std::move(entry);
    }
    // A folder that could not be opened, or the path ended in one: in a
    // slash, "." or "..".
    return std::nullopt;
}

// A file of the save's own beside the target, under a name of its own. That
// name is removed again at the end unless it has become the target's: it
// may then hold the file that the new one has replaced, or, where another
// program has renamed something onto either name meanwhile, a file of
// somebody else, which stays.
class NewFile
{
public:
    // For a new name the file gets the mode that the umask leaves, as any
    // new file does, and whom that mode lets in may open it from then on.
    // Over an earlier file it is made readable and writable by the operator
    // alone and takes that file's mode before a byte is written: nobody whom
    // the earlier file kept out can open it.
    explicit NewFile(const SaveTarget &target) : folder(target.folder.handle())
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray candidate = ".settings-"
                    + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
            file.reset(::openat(folder, candidate.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                target.exists ? 0600 : 0666));
            if (file.handle() >= 0) {
                name = candidate;
                break;
            }
            // A name taken by somebody else is theirs, never removed here.
            if (errno != EEXIST)
                return;
        }
        if (file.handle() < 0)
            return;
        // Held beyond the close, so that the inode stays this file's. An
        // O_PATH descriptor leaves the file closed on the file system: an
        // SMB server refuses to rename or remove a file that is open.
        ownFile.reset(::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat written;
        struct stat held;
        if (ownFile.handle() >= 0 && ::fstat(file.handle(), &written) == 0
            && ::fstat(ownFile.handle(), &held) == 0
            && FileIdentity::of(written) == FileIdentity::of(held))
            ownIdentity = FileIdentity::of(written);
        if (!ownIdentity) {
            file.reset(-1);
            return;
        }
        if (target.exists)
            takeMode(target.mode);
    }
    ~NewFile()
    {
        // Closed first: an SMB server refuses to remove a file still open.
        file.reset(-1);
        // No call removes a file by its inode: what the name holds is
        // checked right before it goes.
        struct stat status;
        if (name.isEmpty()
            || ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        const FileIdentity found = FileIdentity::of(status);
        if (found == ownIdentity || found == replacedIdentity)
            ::unlinkat(folder, name.constData(), 0);
    }
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    // Writes text whole and makes sure that it is on the disk: some file
    // systems report a lack of room only when the data goes out, or only
    // when the file is closed.
    bool write(const QByteArray &text)
    {
        if (file.handle() < 0 || !writeAll(file.handle(), text))
            return false;
        if (::fsync(file.handle()) != 0 && errno != EINVAL)
            return false;
        return file.close();
    }

    // Gives the file the target's name. A name that was free must still be
    // free (checked in one step where the file system can); the regular
    // file that stood there is swapped out in one step.
    // If something else has come to stand at the name meanwhile (a pipe, a
    // folder, another program's file) it is swapped back. A link at the
    // name is replaced itself, never what it leads to.
    //
    // A file system that lacks one of these steps answers with whatever
    // error its authors chose (FUSE mounts give EINVAL, EOPNOTSUPP, ENOSYS,
    // ENOTTY, EPERM, EIO and more), so each step falls back by what its
    // answer means, never by a list of errors.
    bool commit(const SaveTarget &target)
    {
        const char *const finalName = target.name.constData();
        if (target.exists) {
            // The hidden name then holds the earlier file, which the
            // destructor removes.
            if (::renameat2(folder, name.constData(), folder, finalName, RENAME_EXCHANGE) == 0)
                return keepSwappedOut(target);
            // Any answer but a free name is taken for a file system that
            // cannot swap: a plain rename then replaces the file, and fails
            // in its turn where the swap failed for another reason.
            if (errno != ENOENT)
                return moveTo(finalName, 0);
            // Removed meanwhile: the name is free again.
        }
        if (moveTo(finalName, RENAME_NOREPLACE))
            return true;
        // Taken meanwhile; any other answer is taken for a file system that
        // cannot refuse to replace in a rename, and the link below finds a
        // real fault all the same.
        if (errno == EEXIST)
            return false;
        // A second name fails where the first one has come to stand. The
        // new file then has both names, and the destructor removes the
        // hidden one.
        if (::linkat(folder, name.constData(), folder, finalName, 0) == 0)
            return true;
        if (errno == EEXIST)
            return false;
        // A file system that makes no hard links either (exFAT and FAT
        // through FUSE, cloud-drive mounts): the short window between this
        // check and the rename is all that it allows.
        return nameIsFree(finalName) && moveTo(finalName, 0);
    }

private:
    // Gives the new file the mode of the file it replaces, at best: some
    // file systems keep no modes (FAT, exFAT, many FUSE mounts) and refuse
    // with an error of their choice. The file then keeps the 0600 it was
    // made with, or what the mount gives every file, which is never open to
    // more people than the file it replaces.
    void takeMode(mode_t mode) { ::fchmod(file.handle(), mode & 0777); }

    bool nameIsFree(const char *finalName) const
    {
        struct stat status;
        return ::fstatat(folder, finalName, &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    }

    // Renames the new file from its hidden name to finalName, with a plain
    // rename where flags are none. Once it has gone, the hidden name holds
    // nothing of the save's, and the destructor leaves it alone.
    bool moveTo(const char *finalName, unsigned int flags)
    {
        const int renamed = flags == 0
                ? ::renameat(folder, name.constData(), folder, finalName)
                : ::renameat2(folder, name.constData(), folder, finalName, flags);
        if (renamed != 0)
            return false;
        name.clear();
        return true;
    }

    // After a swap: keeps what it took out of the target's name under the
    // hidden name, for the destructor to remove, where that is the earlier
    // file or a link that came to stand there meanwhile. Anything else goes
    // back.
    bool keepSwappedOut(const SaveTarget &target)
    {
        Descriptor displaced(::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status;
        if (displaced.handle() >= 0 && ::fstat(displaced.handle(), &status) == 0
            && (FileIdentity::of(status) == target.identity || S_ISLNK(status.st_mode))) {
            replaced = std::move(displaced);
            replacedIdentity = FileIdentity::of(status);
            return true;
        }
        putBack(target.name.constData());
        return false;
    }

    // Puts what the swap took from finalName back there. Where the name
    // has become free meanwhile, it goes back without replacing anything
    // that has come to stand there since; where that fails too, it stays
    // under the file's own name.
    void putBack(const char *finalName)
    {
        if (::renameat2(folder, name.constData(), folder, finalName, RENAME_EXCHANGE) != 0
            && errno == ENOENT)
            ::renameat2(folder, name.constData(), folder, finalName, RENAME_NOREPLACE);
    }

    const int folder;
    QByteArray name;
    Descriptor file{-1};
    // The new file and what it has replaced (the earlier file, or a link
    // that came to stand at the name), each held by an O_PATH descriptor,
    // so that its inode stays its own while the file itself is closed.
    Descriptor ownFile{-1};
    std::optional<FileIdentity> ownIdentity;
    Descriptor replaced{-1};
    std::optional<FileIdentity> replacedIdentity;
};

} // namespace

SettingsReader::SettingsReader(const QString &path)
{
    RegularFile file(path);
    if (!file.isOpen() || file.size() > largestFileSize)
        return;
    // Qt reads the file whole, and one that has grown since it was checked
    // may not fit into memory; it loads as one that cannot be read.
    try {
        settings = settingsOfDescriptor(file.handle());
        if (!settings || topLevelReadable(*settings))
            return;
        settings.reset();
        QByteArray text;
        if (!file.readAll(&text, largestFileSize))
            return;
        settings = settingsOfText(readableLines(text.split('\n')).join('\n'));
        if (!readable(settings))
            settings.reset();
    } catch (const std::bad_alloc &) {
        settings.reset();
    }
}

SettingsReader::~SettingsReader() = default;

QVariant SettingsReader::value(const QString &key, const QVariant &defaultValue) const
{
    return settings ? settings->value(key, defaultValue) : defaultValue;
}

// The earlier file stays where it is until the new one is complete, for
// anybody reading it meanwhile and in case the program ends during the save.
bool writeSettingsFile(const QString &path, const SettingsValues &values)
{
    QByteArray text;
    if (!iniText(values, &text))
        return false;
    const std::optional<SaveTarget> target = saveTarget(QFile::encodeName(path));
    if (!target)
        return false;
    // A file made read-only is kept, even where its folder would let a new
    // one take its name.
    if (target->exists
        && ::faccessat(target->folder.handle(), target->name.constData(), W_OK, AT_EACCESS) != 0)
        return false;
    NewFile file(*target);
    return file.write(text) && file.commit(*target);
}
