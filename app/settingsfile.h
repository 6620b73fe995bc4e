// Reading and writing the window's INI settings files through QSettings,
// with what QSettings leaves to its caller: a load that never waits and is
// never answered from memory, and a save that replaces only a regular file
// and only with the complete new one (see writeSettingsFile for the file
// systems that cannot keep to that).
#ifndef SETTINGSFILE_H
#define SETTINGSFILE_H

#include <QPair>
#include <QString>
#include <QVariant>
#include <QVector>

#include <memory>

class QSettings;

// The settings of a file as Qt reads them. The file is opened here, as a
// regular file only and without waiting (a named pipe would block the
// window until somebody writes to it). Of a file whose top level Qt cannot
// read, the lines it cannot read are left out: their keys take their
// defaults and the others load as usual. A file that cannot be read at all
// gives every key its default, and so does one larger than largestFileSize.
class SettingsReader
{
public:
    // Far above the largest file a save writes (under 1 MiB, with every
    // line edit full of characters that the file escapes), so that a large
    // file picked by mistake neither takes the memory nor the time of its
    // size.
    static constexpr qint64 largestFileSize = 4 * 1024 * 1024;

    explicit SettingsReader(const QString &path);
    ~SettingsReader();
    SettingsReader(const SettingsReader &) = delete;
    SettingsReader &operator=(const SettingsReader &) = delete;

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;

private:
    std::unique_ptr<QSettings> settings;
};

// The keys of a settings file with their values, in the order in which
// they go to Qt; the order of the lines in the file is Qt's own.
using SettingsValues = QVector<QPair<QString, QVariant>>;

// Writes the settings file that path names, as the system resolves the path
// when it creates a file there: a relative path from the working folder,
// through links to files and to folders, and through a link that leads to no
// file yet, but not through a link that another user has put into a sticky
// folder open to all. Fails, leaving every file and link as it was, unless
// the whole new file could be written and put in the place of a regular file
// or of none. Removes no file but its own and the one it replaces.
//
// That needs a file system that can swap two names in one step, and refuse
// to replace in a rename or make hard links. Where it cannot (exFAT and FAT
// through FUSE, SMB shares, cloud-drive mounts), a save over an earlier file
// is a plain rename, which replaces whatever stands at the name by then, a
// link that came to stand there meanwhile too; an SMB server removes the
// earlier file itself before it renames, so a rename that it refuses leaves
// no file at the name. A save to a new name where no hard links can be made
// checks just before its rename that the name is still free, and replaces
// what another program puts there in between.
bool writeSettingsFile(const QString &path, const SettingsValues &values);

#endif // SETTINGSFILE_H
