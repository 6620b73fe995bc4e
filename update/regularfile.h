#ifndef REGULARFILE_H
#define REGULARFILE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <limits>

// A regular file opened for reading through one descriptor, so that what is
// checked is what is read: the path is resolved once, and a named pipe, a
// device or a folder found there is refused without being waited for or read.
class RegularFile
{
public:
    enum Fault {
        NoFault,
        DoesNotExist, // nothing at the path, or a part of it is no folder
        FolderNotSearchable, // a folder on the path may not be searched
        SymlinkLoop,
        NoReadPermission,
        NotRegular, // a folder, a named pipe, a device
        OpenFailed, // any other reason
    };

    // The most that one QByteArray holds, with room for its header.
    static constexpr qint64 largestContents = std::numeric_limits<int>::max() - 64;

    explicit RegularFile(const QString &path);
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    bool isOpen() const { return descriptor >= 0; }
    // The descriptor of the open file, or -1; it stays this object's.
    int handle() const { return descriptor; }
    Fault fault() const { return openFault; }

    // Of the open file, as it was when it was opened.
    qint64 size() const { return fileSize; }
    uint ownerId() const { return owner; }
    uint mode() const { return fileMode; }

    // Reads the file whole into contents, unbuffered, so that its bytes stand
    // in contents only. Fails, leaving contents empty with its bytes zeroed,
    // unless the file is open, its size is at most maxSize and exactly that
    // many bytes are read up to its end.
    bool readAll(QByteArray *contents, qint64 maxSize = largestContents);

private:
    int descriptor = -1;
    Fault openFault = NoFault;
    qint64 fileSize = 0;
    uint owner = 0;
    uint fileMode = 0;
};

#endif // REGULARFILE_H
