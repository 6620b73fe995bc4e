// Settings files of the main window: saving and loading INI files, the
// defaults file, the file dialogs and the failure of a save.
#include "mainwintesting.h"
#include "pipefaults.h"
#include "savecallfaults.h"
#include "serialclient.h"
#include "unprivilegedrun.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

const QStringList checkableNames = {
        "rbUDPBroadcast",  "rbCOMBroadcast",   "rbCOMDirect",        "rbRecAll",
        "rbRecDedicated",  "rbTargetAll",      "rbTargetDedicated",  "rbAnySoftware",
        "rbFreshSoftware", "chkFreshHardware", "chkDoNotSendPacket",
};
const QStringList spinBoxNames = {
        "numUDPPort",      "numBaudRate",          "numRecSerial",           "numTargetSerial",
        "numEnterTimeout", "numInitTimeout",       "numPacket0Timeout",      "numPacketTimeout",
        "numRounds",       "numPacketRepeatCount", "numPacketRepeatTimeout",
};
const QStringList lineEditNames = {
        "edtIP",           "edtFile1",      "edtFile2",           "edtHardware",
        "edtSoftwareFrom", "edtSoftwareTo", "edtDoNotSendPacket",
};
const QStringList comboBoxNames = {"cmbHardware", "cmbCOMPorts"};

QStringList settingsKeys()
{
    QStringList keys = {
            "hw_combo_selection",
            "com_port",
            "udp_broadcast",
            "com_broadcast",
            "com_direct",
            "ip_adr",
            "ip_port",
            "com_baud",
            "sender_all_anchors",
            "sender_one_anchor",
            "sender_serial",
            "target_all_devs",
            "target_one_dev",
            "target_serial",
            "dat_file",
            "bin_file",
            "enter_packet_timeout",
            "init_packet_timeout",
            "first_packet_timeout",
            "generic_packet_timeout",
            "transfer_rounds",
            "any_software",
            "fresh_software",
            "fresh_hardware",
            "hardware",
            "software_from",
            "software_to",
            "packet_repeat_count",
            "packet_repeat_timeout",
            "do_not_send_packet",
            "do_not_send_packet_enabled",
            "WindowGeometry",
            "WindowState",
    };
    keys.sort();
    return keys;
}

// Every widget that a settings file holds, by object name.
QVariantMap snapshot(const MainWin &window)
{
    QVariantMap values;
    for (const QString &name : checkableNames)
        values.insert(name, child<QAbstractButton>(window, name)->isChecked());
    for (const QString &name : spinBoxNames)
        values.insert(name, child<QSpinBox>(window, name)->value());
    for (const QString &name : lineEditNames)
        values.insert(name, child<QLineEdit>(window, name)->text());
    for (const QString &name : comboBoxNames)
        values.insert(name, child<QComboBox>(window, name)->currentText());
    return values;
}

// Compares key by key, so that a failure names the widget.
void compareSnapshots(const QVariantMap &actual, const QVariantMap &expected)
{
    QCOMPARE(actual.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (actual.value(it.key()) != it.value())
            QFAIL(qPrintable(QStringLiteral("%1: %2, expected %3")
                                     .arg(it.key(), actual.value(it.key()).toString(),
                                          it.value().toString())));
    }
}

// Runs the cleanup when the scope ends, also when a check fails on the way.
class ScopeExit
{
public:
    explicit ScopeExit(std::function<void()> cleanup) : cleanup(std::move(cleanup)) { }
    ~ScopeExit()
    {
        if (cleanup)
            cleanup();
    }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    std::function<void()> cleanup;
};

// Names folder as the temporary folder (TMPDIR) while it lives, then gives
// back what the variable held before.
class TempFolderVariable
{
public:
    explicit TempFolderVariable(const QString &folder) : saved(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(folder));
    }
    ~TempFolderVariable()
    {
        if (saved.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", saved);
    }
    TempFolderVariable(const TempFolderVariable &) = delete;
    TempFolderVariable &operator=(const TempFolderVariable &) = delete;

private:
    const QByteArray saved;
};

// The names made in a folder while it lives, seen by inotify: also what is
// removed again before anybody could list the folder.
class CreationWatch
{
public:
    explicit CreationWatch(const QByteArray &folder)
        : watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        watching = watch >= 0 && ::inotify_add_watch(watch, folder.constData(), IN_CREATE) >= 0;
    }
    ~CreationWatch()
    {
        if (watch >= 0)
            ::close(watch);
    }
    CreationWatch(const CreationWatch &) = delete;
    CreationWatch &operator=(const CreationWatch &) = delete;

    bool isWatching() const { return watching; }

    // Whether a name has been made, or is made within timeoutMs.
    bool waitForCreation(int timeoutMs) const
    {
        pollfd ready{watch, POLLIN, 0};
        return ::poll(&ready, 1, timeoutMs) > 0;
    }

    // The names made since the last call.
    QByteArrayList created() const
    {
        QByteArrayList names;
        alignas(inotify_event) char events[4096];
        for (ssize_t length; (length = ::read(watch, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                names.append(QByteArray(event->len ? event->name : ""));
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    const int watch;
    bool watching = false;
};

// The user without rights of its own on most systems.
constexpr uid_t nobody = 65534;

// Mounts made by the test stay inside this process and vanish with it.
bool privateMountNamespace()
{
    static const bool entered = ::unshare(CLONE_NEWNS) == 0
            && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return entered;
}

// Lets no file of this process grow beyond a number of bytes while it
// lives; root is bound by the limit too. What a write past it does to the
// process (SIGXFSZ ends it) is left as it is: keeping it alive is the
// program's own work.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (::getrlimit(RLIMIT_FSIZE, &saved) != 0)
            return;
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        if (set)
            ::setrlimit(RLIMIT_FSIZE, &saved);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isSet() const { return set; }

private:
    rlimit saved{};
    bool set = false;
};

// Fills the file system of folder until room bytes are left free.
bool fillFileSystem(const QString &folder, off_t room = 0)
{
    const int filler = ::open(QFile::encodeName(folder + "/filler").constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (filler < 0)
        return false;
    const QByteArray block(4096, 'f');
    off_t filled = 0;
    for (ssize_t written; (written = ::write(filler, block.constData(), size_t(block.size()))) > 0;)
        filled += written;
    const bool done = errno == ENOSPC && ::ftruncate(filler, filled - room) == 0;
    ::close(filler);
    return done;
}

enum class DefaultsFile { Missing, Regular, NamedPipe };

// What stands where links lead, other than a regular file.
enum class SpecialFile { None, NamedPipe, CharacterDevice, Folder };

// count links "l1 -> l2", ..., "l<count> -> target".
QByteArrayList linkChain(int count, const QByteArray &target)
{
    QByteArrayList links;
    for (int link = 1; link < count; ++link)
        links << "l" + QByteArray::number(link) + " -> l" + QByteArray::number(link + 1);
    links << "l" + QByteArray::number(count) + " -> " + target;
    return links;
}

// A link "name -> target" as its two ends, names as bytes; a target that
// starts with "@/" is the absolute path of that name in folder.
QPair<QByteArray, QByteArray> linkEnds(const QDir &folder, const QByteArray &link)
{
    const int arrow = link.indexOf(" -> ");
    const QByteArray base = QFile::encodeName(folder.absolutePath()) + '/';
    QByteArray target = link.mid(arrow + 4);
    if (target.startsWith("@/"))
        target = base + target.mid(2);
    return {base + link.left(arrow), target};
}

// Makes each link "name -> target" in folder, in order.
bool makeLinks(const QDir &folder, const QByteArrayList &links)
{
    for (const QByteArray &link : links) {
        const auto ends = linkEnds(folder, link);
        if (::symlink(ends.second.constData(), ends.first.constData()) != 0)
            return false;
    }
    return true;
}

// Every link "name -> target" in folder still has its text.
void verifyLinks(const QDir &folder, const QByteArrayList &links)
{
    for (const QByteArray &link : links) {
        const auto ends = linkEnds(folder, link);
        char text[PATH_MAX];
        const ssize_t length = ::readlink(ends.first.constData(), text, sizeof text);
        QCOMPARE(QByteArray(text, int(qMax<ssize_t>(length, 0))), ends.second);
    }
}

// The names in folder, as bytes, so that names that are not UTF-8 stay
// apart.
QByteArrayList namesIn(const QByteArray &folder)
{
    QByteArrayList names;
    DIR *const listing = ::opendir(folder.constData());
    if (!listing)
        return names;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// Everything in folder and below it, by relative path, without following
// links.
QByteArrayList fileTree(const QByteArray &folder, const QByteArray &prefix = {})
{
    QByteArrayList tree;
    for (const QByteArray &name : namesIn(folder)) {
        tree << prefix + name;
        struct stat status;
        const QByteArray full = folder + '/' + name;
        if (::lstat(full.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            tree << fileTree(full, prefix + name + '/');
    }
    return tree;
}

QByteArrayList fileTree(const QDir &folder)
{
    QByteArrayList tree = fileTree(QFile::encodeName(folder.path()));
    std::sort(tree.begin(), tree.end());
    return tree;
}

// The whole file at path, named by its bytes; empty when it cannot be read.
QByteArray readBytes(const QByteArray &path)
{
    QFile file;
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0 || !file.open(descriptor, QIODevice::ReadOnly, QFile::AutoCloseHandle))
        return {};
    return file.readAll();
}

// A sticky folder, in which the system follows a link only when it belongs
// to the follower or to the folder's owner, if others may write the folder
// (mode 1777, like /tmp); in a team folder that others may not write (mode
// 1775) it follows every link. The folder and its links belong to this user
// or to another one.
enum class StickyFolder {
    None,
    OtherUsersFolder,
    OtherUsersLink,
    OtherUsersFolderAndLink,
    TeamFolderOtherUsersLink,
};

bool stickyLinksGivenAway(StickyFolder sticky)
{
    return sticky == StickyFolder::OtherUsersLink || sticky == StickyFolder::OtherUsersFolderAndLink
            || sticky == StickyFolder::TeamFolderOtherUsersLink;
}

// Makes folder/sticky for the case; the reason why not where the case
// cannot be had.
QString makeStickyFolder(const QDir &folder, StickyFolder sticky)
{
    if (sticky == StickyFolder::None)
        return {};
    const QByteArray name = QFile::encodeName(folder.filePath("sticky"));
    const mode_t mode = sticky == StickyFolder::TeamFolderOtherUsersLink ? 01775 : 01777;
    if (::mkdir(name.constData(), 0700) != 0 || ::chmod(name.constData(), mode) != 0)
        return QStringLiteral("no sticky folder");
    // Root may give a file to another user; others can have only their own.
    if (stickyLinksGivenAway(sticky) && ::geteuid() != 0)
        return QStringLiteral("only root may give a link to another user");
    const bool otherUsersFolder = sticky == StickyFolder::OtherUsersFolder
            || sticky == StickyFolder::OtherUsersFolderAndLink;
    if (otherUsersFolder && ::geteuid() == 0 && ::chown(name.constData(), nobody, nobody) != 0)
        return QStringLiteral("the folder cannot be given to another user");
    return {};
}

// Gives every link in folder/sticky to another user where the case asks
// for it.
bool giveLinksAway(const QDir &folder, StickyFolder sticky, const QByteArrayList &links)
{
    if (!stickyLinksGivenAway(sticky))
        return true;
    for (const QByteArray &link : links) {
        const QByteArray name = linkEnds(folder, link).first;
        if (name.contains("/sticky/") && ::lchown(name.constData(), nobody, nobody) != 0)
            return false;
    }
    return true;
}

// What stands around a load: the temporary folder (TMPDIR) in a state where
// nothing can be made in it, or a file size limit that lets no file grow.
enum class LoadCondition {
    Usual,
    TempFolderIsFile,
    TempFolderMissing,
    TempFolderNotWritable,
    TempFolderFull,
    FileSizeLimit,
};

// Another program's step at the name saved to, made just before a rename
// of the save.
enum class RenameStep { PipeOntoName, OtherFileOntoName, LinkOntoName, RemoveName };

// What stands at a name after a save.
enum class Held { Nothing, Pipe, OtherFile, NewSettings, Unexpected };

enum class SaveFault {
    ParentIsFile,
    FileSizeLimit,
    // The limit at a line end inside the new file's text, so that every
    // line written is whole but the later keys are missing; or two bytes
    // short of the whole text, so that every key is there but the last
    // value is cut.
    SizeLimitAtLineEnd,
    SizeLimitTwoBytesShort,
    FullFilesystem,
    ReadOnlyFolder,
    ReadOnlyFile,
    // The file system reports that it could not write the file out.
    SyncFails,
    CloseFails,
    // The same at fsync, where open files cannot be removed (SMB shares).
    SyncFailsWhereOpenFilesStay,
    // TMPDIR names a folder that does not exist.
    TempFolderMissing,
};

} // namespace

Q_DECLARE_METATYPE(DefaultsFile)
Q_DECLARE_METATYPE(SpecialFile)
Q_DECLARE_METATYPE(StickyFolder)
Q_DECLARE_METATYPE(LoadCondition)
Q_DECLARE_METATYPE(SaveFault)
Q_DECLARE_METATYPE(RenameStep)
Q_DECLARE_METATYPE(QVector<RenameStep>)
Q_DECLARE_METATYPE(Held)

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void roundTripRestoresEveryWidget();
    void saveReplacesEarlierFile_data();
    void saveReplacesEarlierFile();
    void reloadReadsLastSave_data();
    void reloadReadsLastSave();
    void saveThroughLinksReplacesTarget_data();
    void saveThroughLinksReplacesTarget();
    void saveRefusesTarget_data();
    void saveRefusesTarget();
    void readersAlwaysFindWholeFile();
    void linkAppearingDuringSavesLeavesPipe();
    void pipeRenamedOverFileDuringSaveStays_data();
    void pipeRenamedOverFileDuringSaveStays();
    void renamesOfAnotherProgramLoseNothing_data();
    void renamesOfAnotherProgramLoseNothing();
    void fileSystemsOwnAnswersStillSave_data();
    void fileSystemsOwnAnswersStillSave();
    void newFileFollowsUmask_data();
    void newFileFollowsUmask();
    void longNamesAreSaved_data();
    void longNamesAreSaved();
    void saveToFileAppendsExtension_data();
    void saveToFileAppendsExtension();
    void cancelledDialogsChangeNothing();
    void fileDialogsLiveThroughFileSizeLimit();
    void defaultsFollowWorkingDirectory();
    void defaultsInWorkingFolderQtCannotName_data();
    void defaultsInWorkingFolderQtCannotName();

    void loadDefaults_data();
    void loadDefaults();
    void loadWithoutChangesStillMarks();
    void falseValuesKeepGroupChoice();
    void hardwareListComesFirst();
    void oversizedGeometryIsCut();

    void loadButtonsDisabledWhileConnected();
    void savingDuringRunLeavesRunAlone();

    void saveFailureKeepsEarlierFile_data();
    void saveFailureKeepsEarlierFile();

private:
    // Sets every widget of the settings file to a value that differs both
    // from the defaults of a missing key and from a fresh window.
    void scramble();
    QVariantMap missingFileResult() const;
    // The one box of a failed save, about the path saved to.
    void verifySaveFailureBox(const ModalAnswerer &answerer, const QString &saved) const;
    QString path(const QString &name) const { return workDir->filePath(name); }

    QString startDir;
    std::unique_ptr<QTemporaryDir> workDir;
    std::unique_ptr<MainWin> window;
    std::unique_ptr<MainWinTestAccess> access;
    QString scrambledHardwareEntry;
};

void TestSettings::initTestCase()
{
    // The widget-based dialogs are the ones a test can answer.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    startDir = QDir::currentPath();
}

void TestSettings::init()
{
    workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(workDir->isValid());
    QVERIFY(QDir::setCurrent(workDir->path()));
    window = std::make_unique<MainWin>();
    access = std::make_unique<MainWinTestAccess>(*window);
    // The same port list on every machine.
    auto *ports = child<QComboBox>(*window, "cmbCOMPorts");
    ports->clear();
    ports->addItems({"ttyTEST0", "ttyTEST1", "ttyTEST2"});
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestSettings::cleanup()
{
    access.reset();
    window.reset();
    QDir::setCurrent(startDir);
    workDir.reset();
}

void TestSettings::scramble()
{
    // The hardware entry first: choosing it overwrites the hardware fields.
    auto *hardwareList = child<QComboBox>(*window, "cmbHardware");
    hardwareList->setCurrentIndex(3);
    scrambledHardwareEntry = hardwareList->currentText();
    child<QComboBox>(*window, "cmbCOMPorts")->setCurrentIndex(2);

    child<QAbstractButton>(*window, "rbRecAll")->setChecked(true);
    child<QAbstractButton>(*window, "rbTargetAll")->setChecked(true);
    child<QAbstractButton>(*window, "rbAnySoftware")->setChecked(true);
    child<QAbstractButton>(*window, "chkFreshHardware")->setChecked(true);
    child<QAbstractButton>(*window, "chkDoNotSendPacket")->setChecked(true);

    child<QSpinBox>(*window, "numUDPPort")->setValue(1234);
    child<QSpinBox>(*window, "numBaudRate")->setValue(9600);
    child<QSpinBox>(*window, "numRecSerial")->setValue(0xABCDEF);
    child<QSpinBox>(*window, "numTargetSerial")->setValue(0x123456);
    child<QSpinBox>(*window, "numEnterTimeout")->setValue(4321);
    child<QSpinBox>(*window, "numInitTimeout")->setValue(222);
    child<QSpinBox>(*window, "numPacket0Timeout")->setValue(333);
    child<QSpinBox>(*window, "numPacketTimeout")->setValue(44);
    child<QSpinBox>(*window, "numRounds")->setValue(7);
    child<QSpinBox>(*window, "numPacketRepeatCount")->setValue(3);
    child<QSpinBox>(*window, "numPacketRepeatTimeout")->setValue(55);

    child<QLineEdit>(*window, "edtIP")->setText("10.0.0.7");
    child<QLineEdit>(*window, "edtFile1")
            ->setText(QString::fromUtf8("/tmp/fw dir/\u00e4\u00f6\u00fc, first.dat"));
    child<QLineEdit>(*window, "edtFile2")->setText("C:\\firmware\\image;v2 = [b].bin");
    child<QLineEdit>(*window, "edtHardware")->setText("HW-SCRAMBLE");
    child<QLineEdit>(*window, "edtSoftwareFrom")->setText("1.2.*");
    child<QLineEdit>(*window, "edtSoftwareTo")->setText("\"1.3.0\" rc1");
    child<QLineEdit>(*window, "edtDoNotSendPacket")->setText("2, 5, 7");

    // Roomy enough that no change of the form's minimum size moves it.
    window->setGeometry(QRect(31, 47, window->width() + 113, window->height() + 171));
    access->updateUi();
    access->settingsChanged() = false;
}

// What the window shows after loading a file without any of the keys over
// a scrambled form: the port list keeps its entry, everything else takes
// its default.
QVariantMap TestSettings::missingFileResult() const
{
    QVariantMap values;
    for (const QString &name : checkableNames)
        values.insert(name, false);
    values.insert("rbCOMDirect", true);
    values.insert("rbRecDedicated", true);
    values.insert("rbTargetDedicated", true);

    values.insert("numUDPPort", 45455);
    values.insert("numBaudRate", 115200);
    values.insert("numRecSerial", 0);
    values.insert("numTargetSerial", 0);
    values.insert("numEnterTimeout", 2500);
    values.insert("numInitTimeout", 500);
    values.insert("numPacket0Timeout", 160);
    values.insert("numPacketTimeout", 80);
    values.insert("numRounds", 1);
    values.insert("numPacketRepeatCount", 0);
    values.insert("numPacketRepeatTimeout", 10);

    for (const QString &name : lineEditNames)
        values.insert(name, QString());
    values.insert("cmbHardware", QString());
    values.insert("cmbCOMPorts", "ttyTEST2");
    return values;
}

void TestSettings::verifySaveFailureBox(const ModalAnswerer &answerer, const QString &saved) const
{
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].className, QStringLiteral("QMessageBox"));
    verifyErrorBox(answerer.seen[0], QStringLiteral("Could not save settings to %1!").arg(saved),
                   *window);
}

void TestSettings::roundTripRestoresEveryWidget()
{
    scramble();
    const QVariantMap saved = snapshot(*window);
    const QRect savedGeometry = window->geometry();
    const QByteArray savedState = window->saveState();
    const QString file = path("roundtrip.ini");
    {
        ModalAnswerer answerer({path("roundtrip")});
        child<QPushButton>(*window, "btnSaveToFile")->click();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Select INI file"));
        QCOMPARE(answerer.seen[0].nameFilters,
                 QStringList({"INI files (*.ini)", "all files (*.*)"}));
        QCOMPARE(answerer.seen[0].parent, window.get());
    }
    QCOMPARE(entries(workDir->path()), QStringList({"roundtrip.ini"}));
    QVERIFY(!access->settingsChanged());

    {
        const QSettings settings(file, QSettings::IniFormat);
        QStringList keys = settings.allKeys();
        keys.sort();
        QCOMPARE(keys, settingsKeys());
        // Whatever the form held, the window runs COM direct only.
        QCOMPARE(settings.value("com_direct").toBool(), true);
        QCOMPARE(settings.value("udp_broadcast").toBool(), false);
        QCOMPARE(settings.value("com_broadcast").toBool(), false);
    }
    // The serial numbers are decimal in the file.
    const QByteArray text = readFile(file);
    QVERIFY(text.contains("\nsender_serial=11259375\n"));
    QVERIFY(text.contains("\ntarget_serial=1193046\n"));

    // Away from every saved value, then back through the load button.
    access->loadSettings(path("missing.ini"));
    child<QComboBox>(*window, "cmbCOMPorts")->setCurrentIndex(0);
    // Through their slots, so that the labels differ from the saved ones
    // whatever the load above did to them.
    child<QSpinBox>(*window, "numRecSerial")->setValue(1);
    child<QSpinBox>(*window, "numTargetSerial")->setValue(2);
    window->setGeometry(QRect(5, 6, window->width() + 50, window->height() + 40));
    access->updateUi();
    QVERIFY(snapshot(*window) != saved);
    QVERIFY(window->geometry() != savedGeometry);

    {
        ModalAnswerer answerer({file});
        child<QPushButton>(*window, "btnLoadFromFile")->click();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Select INI file"));
        QCOMPARE(answerer.seen[0].nameFilters,
                 QStringList({"INI files (*.ini)", "all files (*.*)"}));
    }
    compareSnapshots(snapshot(*window), saved);
    // The serial spin boxes' slots ran: their labels show the encoded
    // numbers of 0xABCDEF and 0x123456, not those of the load before.
    QCOMPARE(child<QLabel>(*window, "labRecSerial")->text(), QStringLiteral("Sabcdefb"));
    QCOMPARE(child<QLabel>(*window, "labTargetSerial")->text(), QStringLiteral("S1234565"));
    QCOMPARE(window->geometry(), savedGeometry);
    QCOMPARE(window->saveState(), savedState);
    QVERIFY(access->settingsChanged());
}

void TestSettings::saveReplacesEarlierFile_data()
{
    QTest::addColumn<QByteArray>("earlier");
    // The error of a file system that keeps no modes, or 0.
    QTest::addColumn<int>("chmodError");

    const QByteArray byHand("; written by hand\n"
                            "[General]\n"
                            "transfer_rounds=9\n"
                            "stale_key=1\n"
                            "[extra]\n"
                            "nested=2\n"
                            "# another comment\n");
    QTest::newRow("settings with extras") << byHand << 0;
    QByteArray garbage(4096, '\0');
    QRandomGenerator random(105);
    for (char &byte : garbage)
        byte = char(random.bounded(256));
    QTest::newRow("garbage bytes") << garbage << 0;
    QTest::newRow("empty file") << QByteArray() << 0;
    // Qt cannot read this file's keys, which it drops from the new one.
    QTest::newRow("damaged serialized value")
            << QByteArray("[General]\ntransfer_rounds=9\nsoftware_to=@Variant(\\0\\0\\0\\transf)\n")
            << 0;
    // As FAT through FUSE, the kernel's FAT and exFAT for a mode they
    // cannot hold, kio-fuse (ENOTTY) and a failing file system: the new
    // file keeps the mode it was made with, the operator's alone.
    QTest::newRow("file system keeps no modes: ENOSYS") << byHand << ENOSYS;
    QTest::newRow("file system keeps no modes: EOPNOTSUPP") << byHand << EOPNOTSUPP;
    QTest::newRow("file system keeps no modes: EPERM") << byHand << EPERM;
    QTest::newRow("file system keeps no modes: ENOTTY") << byHand << ENOTTY;
    QTest::newRow("file system error at fchmod: EIO") << byHand << EIO;
}

void TestSettings::saveReplacesEarlierFile()
{
    QFETCH(QByteArray, earlier);
    QFETCH(int, chmodError);
    const QString file = path("defaults.ini");
    QVERIFY2(writeFile(file, earlier), qPrintable(file));
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

    SaveCallFaults faults;
    faults.chmodError = chmodError;
    {
        ModalAnswerer answerer;
        {
            const InjectedSaveCalls injected(faults);
            child<QPushButton>(*window, "btnSaveDefaults")->click();
        }
        QVERIFY2(faults.chmodError == 0, "the save made no fchmod");
        QVERIFY(answerer.boxes().isEmpty());
    }

    QCOMPARE(entries(workDir->path()), QStringList({"defaults.ini"}));
    const QSettings settings(file, QSettings::IniFormat);
    QCOMPARE(settings.status(), QSettings::NoError);
    QStringList keys = settings.allKeys();
    keys.sort();
    QCOMPARE(keys, settingsKeys());
    QVERIFY(settings.childGroups().isEmpty());
    QCOMPARE(settings.value("transfer_rounds").toInt(), 1);
    const QByteArray text = readFile(file);
    QVERIFY(text.startsWith("[General]\n"));
    QVERIFY(!text.contains("comment"));
    QVERIFY(!text.contains("[extra]"));
    const QFile::Permissions ownerOnly
            = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    QCOMPARE(QFile::permissions(file), chmodError == 0 ? ownerOnly | QFile::ReadGroup : ownerOnly);
}

void TestSettings::reloadReadsLastSave_data()
{
    QTest::addColumn<QByteArray>("earlier");
    // Whether the window saves the second file, or another program writes
    // it without the window's knowledge (another instance, an editor).
    QTest::addColumn<bool>("secondByWindow");

    QTest::newRow("new file") << QByteArray() << true;
    QTest::newRow("earlier file not a settings file")
            << QByteArray("not a settings file\n") << true;
    QTest::newRow("second file written by another program") << QByteArray() << false;
}

// Qt remembers each INI file it has read by name, size and time stamp. A
// new file of the same size within one tick of a coarse file system clock
// (1 s on ext2, 2 s on FAT) looked unchanged, and the load brought back the
// values of the file before.
void TestSettings::reloadReadsLastSave()
{
    QFETCH(QByteArray, earlier);
    QFETCH(bool, secondByWindow);
    const QString file = path("defaults.ini");
    if (!earlier.isNull())
        QVERIFY(writeFile(file, earlier));
    auto *rounds = child<QSpinBox>(*window, "numRounds");
    auto *target = child<QSpinBox>(*window, "numTargetSerial");
    // Saved twice alike, as the load between moves the window.
    const QRect geometry(40, 60, window->width() + 20, window->height() + 30);

    window->setGeometry(geometry);
    rounds->setValue(11);
    target->setValue(0x111111);
    child<QPushButton>(*window, "btnSaveDefaults")->click();
    child<QPushButton>(*window, "btnLoadDefaults")->click();
    const qint64 firstSize = QFileInfo(file).size();
    const QDateTime firstTime = QFileInfo(file).lastModified();

    window->setGeometry(geometry);
    rounds->setValue(22);
    target->setValue(0x222222);
    if (secondByWindow) {
        child<QPushButton>(*window, "btnSaveDefaults")->click();
    } else {
        QByteArray text = readFile(file);
        QVERIFY(text.contains("\ntransfer_rounds=11\n"));
        QVERIFY(text.contains("\ntarget_serial=1118481\n"));
        text.replace("\ntransfer_rounds=11\n", "\ntransfer_rounds=22\n");
        text.replace("\ntarget_serial=1118481\n", "\ntarget_serial=2236962\n");
        QVERIFY(writeFile(file, text));
    }
    {
        // As the coarse clock gives it: the time stamp of the first save.
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadWrite));
        QVERIFY(written.setFileTime(firstTime, QFileDevice::FileModificationTime));
    }
    QCOMPARE(QFileInfo(file).size(), firstSize);
    QCOMPARE(QFileInfo(file).lastModified(), firstTime);

    access->loadSettings(path("missing.ini"));
    QCOMPARE(rounds->value(), 1);
    child<QPushButton>(*window, "btnLoadDefaults")->click();

    QCOMPARE(rounds->value(), 22);
    QCOMPARE(target->value(), 0x222222);
}

void TestSettings::saveThroughLinksReplacesTarget_data()
{
    // The path saved to and loaded from, in the work folder.
    QTest::addColumn<QString>("saved");
    // Each link as "name -> target", made in this order from the work folder.
    QTest::addColumn<QByteArrayList>("links");
    // The file they lead to, as the system resolves the path.
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<StickyFolder>("sticky");

    QTest::newRow("link to a file")
            << "defaults.ini" << QByteArrayList{"defaults.ini -> data/profiles/a.ini"}
            << QByteArray("data/profiles/a.ini") << true << StickyFolder::None;
    // Through the linked folder, ".." is the parent of data/settings, not
    // of the work folder where the link stands.
    QTest::newRow("link chain through a linked folder")
            << "defaults.ini"
            << QByteArrayList{"defaults.ini -> linkdir/current.ini", "linkdir -> data/settings",
                              "data/settings/current.ini -> ../profiles/a.ini"}
            << QByteArray("data/profiles/a.ini") << true << StickyFolder::None;
    QTest::newRow("new file through a linked folder")
            << "linkdir/../profiles/b.ini" << QByteArrayList{"linkdir -> data/settings"}
            << QByteArray("data/profiles/b.ini") << false << StickyFolder::None;
    // A link that leads to no file yet: the system makes the file where the
    // link leads, ".." again the parent of the folder that "deep" leads to.
    QTest::newRow("dangling link through a linked folder and ..")
            << "defaults.ini"
            << QByteArrayList{"deep -> data/settings", "defaults.ini -> deep/../made.ini"}
            << QByteArray("data/made.ini") << false << StickyFolder::None;
    // As many links as the system follows in one path.
    QTest::newRow("chain of 40 links")
            << "l1" << linkChain(40, "data/profiles/a.ini") << QByteArray("data/profiles/a.ini")
            << true << StickyFolder::None;
    // An absolute text starts again from the root.
    QTest::newRow("link to a file by its absolute path")
            << "defaults.ini" << QByteArrayList{"defaults.ini -> @/data/profiles/a.ini"}
            << QByteArray("data/profiles/a.ini") << true << StickyFolder::None;
    QTest::newRow("absolute folder link, then ..")
            << "defaults.ini"
            << QByteArrayList{"linkdir -> @/data/settings", "defaults.ini -> linkdir/../made.ini"}
            << QByteArray("data/made.ini") << false << StickyFolder::None;
    // The names are bytes that are not UTF-8, and stay so.
    QTest::newRow("link to a name that is not UTF-8")
            << "defaults.ini" << QByteArrayList{"defaults.ini -> data/real\xff.ini"}
            << QByteArray("data/real\xff.ini") << true << StickyFolder::None;
    QTest::newRow("new file in a folder whose name is not UTF-8")
            << "defaults.ini" << QByteArrayList{"defaults.ini -> data/f\xfe/made.ini"}
            << QByteArray("data/f\xfe/made.ini") << false << StickyFolder::None;
    // The operator's own link in a folder like /tmp, which belongs to
    // another user when the suite runs as root.
    QTest::newRow("own link in a sticky folder")
            << "sticky/defaults.ini"
            << QByteArrayList{"sticky/defaults.ini -> ../data/profiles/a.ini"}
            << QByteArray("data/profiles/a.ini") << true << StickyFolder::OtherUsersFolder;
    // The folder's owner may put links there that others follow.
    QTest::newRow("link of the sticky folder's owner")
            << "sticky/defaults.ini"
            << QByteArrayList{"sticky/defaults.ini -> ../data/profiles/a.ini"}
            << QByteArray("data/profiles/a.ini") << true << StickyFolder::OtherUsersFolderAndLink;
    // Only others' right to write makes a sticky folder one to beware of.
    QTest::newRow("link of another user in a sticky team folder")
            << "sticky/defaults.ini"
            << QByteArrayList{"sticky/defaults.ini -> ../data/profiles/a.ini"}
            << QByteArray("data/profiles/a.ini") << true << StickyFolder::TeamFolderOtherUsersLink;
}

void TestSettings::saveThroughLinksReplacesTarget()
{
    QFETCH(QString, saved);
    QFETCH(QByteArrayList, links);
    QFETCH(QByteArray, target);
    QFETCH(bool, targetExists);
    QFETCH(StickyFolder, sticky);
    QDir work(workDir->path());
    QVERIFY(work.mkpath("data/settings"));
    QVERIFY(work.mkpath("data/profiles"));
    // Where the text of the path, cleaned, would lead.
    QVERIFY(work.mkpath("profiles"));
    const QByteArray targetPath = QFile::encodeName(work.path()) + '/' + target;
    const QByteArray targetFolder = targetPath.left(targetPath.lastIndexOf('/'));
    QVERIFY(::mkdir(targetFolder.constData(), 0700) == 0 || errno == EEXIST);
    // The work folder's removal goes by Qt's names, which cannot name a file
    // or a folder whose name is not UTF-8.
    const ScopeExit removeTarget([&] {
        ::unlink(targetPath.constData());
        ::rmdir(targetFolder.constData());
    });
    if (targetExists) {
        const int descriptor
                = ::open(targetPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QFile file;
        QVERIFY(file.open(descriptor, QIODevice::WriteOnly, QFile::AutoCloseHandle));
        QVERIFY(file.write("[General]\ntransfer_rounds=9\n") > 0);
    }
    const QString noSticky = makeStickyFolder(work, sticky);
    if (!noSticky.isEmpty())
        QSKIP(qPrintable(noSticky));
    QVERIFY(makeLinks(work, links));
    QVERIFY(giveLinksAway(work, sticky, links));
    QByteArrayList expectedTree = fileTree(work);
    if (!targetExists) {
        expectedTree << target;
        std::sort(expectedTree.begin(), expectedTree.end());
    }
    auto *rounds = child<QSpinBox>(*window, "numRounds");

    ModalAnswerer answerer;
    rounds->setValue(4);
    access->saveSettings(path(saved));
    rounds->setValue(7);
    access->loadSettings(path(saved));

    QVERIFY(answerer.boxes().isEmpty());
    QCOMPARE(rounds->value(), 4);
    QCOMPARE(fileTree(work), expectedTree);
    verifyLinks(work, links);
    // The section header and a line for each of the 33 keys.
    const QByteArray text = readBytes(targetPath);
    QVERIFY(text.startsWith("[General]\n"));
    QCOMPARE(text.count('\n'), 34);
    QVERIFY(text.contains("\ntransfer_rounds=4\n"));
}

void TestSettings::saveRefusesTarget_data()
{
    // The path saved to, from the work folder.
    QTest::addColumn<QString>("saved");
    // Each link as "name -> target", made in this order from the work folder.
    QTest::addColumn<QByteArrayList>("links");
    // What stands at data/special.
    QTest::addColumn<SpecialFile>("special");
    QTest::addColumn<StickyFolder>("sticky");
    // The save runs in a working folder that is removed before it.
    QTest::addColumn<bool>("workingFolderRemoved");

    QTest::newRow("named pipe") << "data/special" << QByteArrayList() << SpecialFile::NamedPipe
                                << StickyFolder::None << false;
    QTest::newRow("link to a named pipe")
            << "defaults.ini" << QByteArrayList{"defaults.ini -> data/special"}
            << SpecialFile::NamedPipe << StickyFolder::None << false;
    // Made in the test's own folder: a regression must not break a device
    // of the machine that runs the suite.
    QTest::newRow("link to a character device")
            << "defaults.ini" << QByteArrayList{"defaults.ini -> data/special"}
            << SpecialFile::CharacterDevice << StickyFolder::None << false;
    QTest::newRow("link to a folder")
            << "defaults.ini" << QByteArrayList{"defaults.ini -> data/special"}
            << SpecialFile::Folder << StickyFolder::None << false;
    QTest::newRow("link loop") << "defaults.ini"
                               << QByteArrayList{"defaults.ini -> loop.ini",
                                                 "loop.ini -> defaults.ini"}
                               << SpecialFile::None << StickyFolder::None << false;
    // One more than the system follows, to a file that exists.
    QTest::newRow("chain of 41 links") << "l1" << linkChain(41, "data/a.ini") << SpecialFile::None
                                       << StickyFolder::None << false;
    QTest::newRow("dangling link into a missing folder")
            << "defaults.ini" << QByteArrayList{"defaults.ini -> nowhere/made.ini"}
            << SpecialFile::None << StickyFolder::None << false;
    // Planted by another user where anybody may write, it leads to a file
    // of the operator's.
    QTest::newRow("link of another user in a sticky folder")
            << "sticky/defaults.ini" << QByteArrayList{"sticky/defaults.ini -> ../data/a.ini"}
            << SpecialFile::None << StickyFolder::OtherUsersLink << false;
    // The system makes no file in a removed folder; Qt then knows no
    // working folder, and a relative name taken from the root would land
    // there.
    QTest::newRow("working folder removed") << "defaults.ini" << QByteArrayList()
                                            << SpecialFile::None << StickyFolder::None << true;
}

// Where the system would refuse to open the path for writing, or where a
// rename would put a regular file in the place of something else, the save
// fails and leaves every file and link as it was.
void TestSettings::saveRefusesTarget()
{
    QFETCH(QString, saved);
    QFETCH(QByteArrayList, links);
    QFETCH(SpecialFile, special);
    QFETCH(StickyFolder, sticky);
    QFETCH(bool, workingFolderRemoved);
    QDir work(workDir->path());
    QVERIFY(work.mkpath("data"));
    const QByteArray regular("[General]\ntransfer_rounds=9\n");
    QVERIFY(writeFile(path("data/a.ini"), regular));
    const QByteArray specialName = QFile::encodeName(path("data/special"));
    const dev_t nullDevice = makedev(1, 3);
    switch (special) {
    case SpecialFile::NamedPipe:
        QCOMPARE(::mkfifo(specialName.constData(), 0600), 0);
        break;
    case SpecialFile::CharacterDevice:
        if (::mknod(specialName.constData(), S_IFCHR | 0666, nullDevice) != 0)
            QSKIP("only root may make a device");
        break;
    case SpecialFile::Folder:
        QVERIFY(work.mkdir("data/special"));
        break;
    case SpecialFile::None:
        break;
    }
    const QString noSticky = makeStickyFolder(work, sticky);
    if (!noSticky.isEmpty())
        QSKIP(qPrintable(noSticky));
    QVERIFY(makeLinks(work, links));
    QVERIFY(giveLinksAway(work, sticky, links));
    // The box names a relative path as given when no working folder is
    // known.
    QString shown = path(saved);
    if (workingFolderRemoved) {
        QVERIFY(work.mkdir("run"));
        QVERIFY(QDir::setCurrent(path("run")));
        QVERIFY(work.rmdir("run"));
        shown = saved;
    } else {
        saved = path(saved);
    }
    const QByteArrayList treeBefore = fileTree(work);
    const QByteArrayList rootBefore = namesIn("/");

    {
        // A pipe opened for reading or writing would keep the save waiting.
        std::optional<PipeRescuer> rescuer;
        if (special == SpecialFile::NamedPipe)
            rescuer.emplace(path("data/special"));
        ModalAnswerer answerer;
        access->saveSettings(saved);
        QVERIFY2(!rescuer || !rescuer->wasNeeded(),
                 "the save waited for the other end of the pipe");
        verifySaveFailureBox(answerer, shown);
        if (QTest::currentTestFailed())
            return;
    }

    QCOMPARE(fileTree(work), treeBefore);
    QCOMPARE(namesIn("/"), rootBefore);
    verifyLinks(work, links);
    QCOMPARE(readFile(path("data/a.ini")), regular);
    struct stat status
    { };
    const bool exists = ::lstat(specialName.constData(), &status) == 0;
    QCOMPARE(exists, special != SpecialFile::None);
    if (special == SpecialFile::NamedPipe)
        QVERIFY(S_ISFIFO(status.st_mode));
    if (special == SpecialFile::CharacterDevice) {
        QVERIFY(S_ISCHR(status.st_mode));
        QCOMPARE(status.st_rdev, nullDevice);
    }
    if (special == SpecialFile::Folder)
        QVERIFY(S_ISDIR(status.st_mode));
}

// Another instance of the program may read the file while this one saves:
// it must find the earlier file or the new one, each whole, and never none.
void TestSettings::readersAlwaysFindWholeFile()
{
    const QByteArray file = QFile::encodeName(path("defaults.ini"));
    auto *rounds = child<QSpinBox>(*window, "numRounds");
    access->saveSettings(path("defaults.ini"));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> misses{0};
    std::thread reader([&] {
        QByteArray text(64 * 1024, '\0');
        while (!done) {
            const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
            const ssize_t size = fd >= 0 ? ::read(fd, text.data(), size_t(text.size())) : -1;
            if (fd >= 0)
                ::close(fd);
            ++reads;
            if (size <= 0 || !QByteArray(text.constData(), int(size)).contains("WindowState="))
                ++misses;
        }
    });
    {
        const ScopeExit stopReader([&] {
            done = true;
            reader.join();
        });
        QTRY_VERIFY(reads > 0);
        for (int save = 0; save < 40; ++save) {
            rounds->setValue(save % 2 ? 2 : 3);
            access->saveSettings(path("defaults.ini"));
        }
    }

    QCOMPARE(misses.load(), 0);
}

// Another program makes and removes a link at the name while the window
// saves to it: each save writes the name or shows the box, and the named
// pipe that the link leads to never becomes a regular file.
void TestSettings::linkAppearingDuringSavesLeavesPipe()
{
    const QByteArray pipe = QFile::encodeName(path("pipe"));
    const QByteArray name = QFile::encodeName(path("t.ini"));
    QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
    // A save that opened the pipe would wait for its other end.
    const PipeRescuer rescuer(path("pipe"));

    std::atomic<bool> done{false};
    std::atomic<int> flips{0};
    std::thread flipper([&] {
        while (!done) {
            if (::symlink("pipe", name.constData()) == 0)
                ++flips;
            ::usleep(250);
            ::unlink(name.constData());
            ::usleep(250);
        }
    });
    ModalAnswerer answerer;
    {
        const ScopeExit stopFlipper([&] {
            done = true;
            flipper.join();
        });
        QTRY_VERIFY(flips > 0);
        for (int save = 0; save < 300; ++save) {
            access->saveSettings(path("t.ini"));
            struct stat status
            { };
            QCOMPARE(::lstat(pipe.constData(), &status), 0);
            QVERIFY2(S_ISFIFO(status.st_mode), qPrintable(QStringLiteral("save %1").arg(save)));
        }
    }

    QVERIFY(!rescuer.wasNeeded());
    for (const SeenModal &box : answerer.boxes())
        verifyErrorBox(box, QStringLiteral("Could not save settings to %1!").arg(path("t.ini")),
                       *window);
    // Nothing of the saves is left beside the name.
    QByteArrayList left = namesIn(QFile::encodeName(workDir->path()));
    left.removeAll("pipe");
    left.removeAll("t.ini");
    QCOMPARE(left, QByteArrayList());
}

void TestSettings::pipeRenamedOverFileDuringSaveStays_data()
{
    QTest::addColumn<bool>("fileBefore");

    QTest::newRow("over the earlier file") << true;
    QTest::newRow("where there was no file") << false;
}

// Another program renames a named pipe onto the name while the window
// writes its new file beside it, after the name was found to hold a regular
// file or nothing: the save must not then put its file in the pipe's
// place. The rename is made as soon as a new name appears in the folder,
// which is while the save writes; one made after the save replaces the new
// file, as it would any file.
void TestSettings::pipeRenamedOverFileDuringSaveStays()
{
    QFETCH(bool, fileBefore);
    const QByteArray folder = QFile::encodeName(workDir->path());
    const QByteArray name = folder + "/t.ini";
    const QByteArray pipe = folder + "/pipe";
    const CreationWatch watch(folder);
    QVERIFY(watch.isWatching());

    for (int save = 0; save < 40; ++save) {
        if (fileBefore)
            QVERIFY(writeFile(path("t.ini"), "[General]\ntransfer_rounds=9\n"));
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
        std::atomic<bool> swapped{false};
        std::thread swapper([&] {
            while (!swapped && watch.waitForCreation(5000)) {
                for (const QByteArray &created : watch.created()) {
                    if (!swapped && created != "t.ini" && created != "pipe")
                        swapped = ::rename(pipe.constData(), name.constData()) == 0;
                }
            }
        });
        {
            const ScopeExit join([&] { swapper.join(); });
            ModalAnswerer answerer;
            access->saveSettings(path("t.ini"));
        }

        QVERIFY(swapped);
        struct stat status
        { };
        QCOMPARE(::lstat(name.constData(), &status), 0);
        QVERIFY2(S_ISFIFO(status.st_mode), qPrintable(QStringLiteral("save %1").arg(save)));
        QCOMPARE(namesIn(folder), QByteArrayList{"t.ini"});
        QCOMPARE(::unlink(name.constData()), 0);
    }
}

void TestSettings::renamesOfAnotherProgramLoseNothing_data()
{
    // Made in turn, each just before the save's next rename or link.
    QTest::addColumn<QVector<RenameStep>>("steps");
    // Whether a file stands at the name before the save.
    QTest::addColumn<bool>("earlierFile");
    // What the file system cannot do: take renameat2's flags (swap, or no
    // replacing), or make hard links (the error of linkat, or 0).
    QTest::addColumn<bool>("renameFlagsRefused");
    QTest::addColumn<int>("linkError");
    QTest::addColumn<bool>("saved");
    // What then stands at the name, and under a hidden name of the save's
    // beside it.
    QTest::addColumn<Held>("atName");
    QTest::addColumn<Held>("atHiddenName");

    using Steps = QVector<RenameStep>;
    // The swap takes the other program's file out; swapped back, it stays.
    QTest::newRow("another file before the swap")
            << Steps{RenameStep::OtherFileOntoName} << true << false << 0 << false
            << Held::OtherFile << Held::Nothing;
    // The pipe goes back to the name by a second swap, which brings the
    // other program's file to the hidden name.
    QTest::newRow("pipe before the swap, another file before the swap back")
            << Steps{RenameStep::PipeOntoName, RenameStep::OtherFileOntoName} << true << false << 0
            << false << Held::Pipe << Held::OtherFile;
    QTest::newRow("pipe before the swap, name removed before the swap back")
            << Steps{RenameStep::PipeOntoName, RenameStep::RemoveName} << true << false << 0
            << false << Held::Pipe << Held::Nothing;
    // What came to the free name is not replaced by the pipe.
    QTest::newRow("pipe before the swap, name removed, another file before the pipe goes back")
            << Steps{RenameStep::PipeOntoName, RenameStep::RemoveName,
                     RenameStep::OtherFileOntoName}
            << true << false << 0 << false << Held::OtherFile << Held::Pipe;
    // A link is replaced itself, the file it leads to stays as it is.
    QTest::newRow("link before the swap") << Steps{RenameStep::LinkOntoName} << true << false << 0
                                          << true << Held::NewSettings << Held::Nothing;
    QTest::newRow("name removed before the swap")
            << Steps{RenameStep::RemoveName} << true << false << 0 << true << Held::NewSettings
            << Held::Nothing;

    // File systems that take no flags of renameat2 (FUSE mounts): over an
    // earlier file a plain rename, to a new name a hard link where there
    // are hard links (a second name fails where the first one has come to
    // stand), and a rename after a check that the name is free where there
    // are none (exFAT and FAT through FUSE answer EPERM, rclone EIO).
    QTest::newRow("no rename flags, earlier file")
            << Steps{} << true << true << 0 << true << Held::NewSettings << Held::Nothing;
    QTest::newRow("no rename flags, new name")
            << Steps{} << false << true << 0 << true << Held::NewSettings << Held::Nothing;
    QTest::newRow("no rename flags, new name, no hard links: EPERM")
            << Steps{} << false << true << EPERM << true << Held::NewSettings << Held::Nothing;
    QTest::newRow("no rename flags, new name, no hard links: EIO")
            << Steps{} << false << true << EIO << true << Held::NewSettings << Held::Nothing;
    // The refused rename leaves the name as it is; the link then meets the
    // file that came there, and EEXIST.
    QTest::newRow("no rename flags, new name, another file before the link")
            << Steps{RenameStep::OtherFileOntoName} << false << true << 0 << false
            << Held::OtherFile << Held::Nothing;
    QTest::newRow("no rename flags, new name, no hard links, another file before the link")
            << Steps{RenameStep::OtherFileOntoName} << false << true << EPERM << false
            << Held::OtherFile << Held::Nothing;
}

// Another program renames things onto the name while the window saves over
// its earlier file or to a new name: the save replaces only the earlier file
// or a link, puts back what else it took from the name, and removes nothing
// that it did not make.
void TestSettings::renamesOfAnotherProgramLoseNothing()
{
    QFETCH(QVector<RenameStep>, steps);
    QFETCH(bool, earlierFile);
    QFETCH(bool, renameFlagsRefused);
    QFETCH(int, linkError);
    QFETCH(bool, saved);
    QFETCH(Held, atName);
    QFETCH(Held, atHiddenName);
    QDir work(workDir->path());
    QVERIFY(work.mkdir("folder"));
    QVERIFY(work.mkdir("stage"));
    const QByteArray folder = QFile::encodeName(path("folder"));
    const QByteArray name = folder + "/t.ini";
    const QByteArray stage = QFile::encodeName(path("stage"));
    const QByteArray otherText("[General]\nother_program=1\n");
    const QByteArray linkedText("[General]\ntransfer_rounds=8\n");
    if (earlierFile)
        QVERIFY(writeFile(path("folder/t.ini"), "[General]\ntransfer_rounds=9\n"));
    QVERIFY(writeFile(path("stage/other.ini"), otherText));
    QVERIFY(writeFile(path("stage/linked.ini"), linkedText));
    QCOMPARE(::mkfifo((stage + "/pipe").constData(), 0600), 0);
    QCOMPARE(::symlink("../stage/linked.ini", (stage + "/link").constData()), 0);

    SaveCallFaults faults;
    if (renameFlagsRefused)
        faults.exchangeError = faults.noReplaceError = EINVAL;
    faults.linkError = linkError;
    // A step that did nothing would leave the row's case unmade.
    int failedSteps = 0;
    for (const RenameStep step : steps) {
        faults.beforeNameChanges << [=, &failedSteps] {
            int result = 0;
            switch (step) {
            case RenameStep::PipeOntoName:
                result = ::rename((stage + "/pipe").constData(), name.constData());
                break;
            case RenameStep::OtherFileOntoName:
                result = ::rename((stage + "/other.ini").constData(), name.constData());
                break;
            case RenameStep::LinkOntoName:
                result = ::rename((stage + "/link").constData(), name.constData());
                break;
            case RenameStep::RemoveName:
                result = ::unlink(name.constData());
                break;
            }
            if (result != 0)
                ++failedSteps;
        };
    }
    auto *rounds = child<QSpinBox>(*window, "numRounds");
    rounds->setValue(4);
    ModalAnswerer answerer;
    {
        const InjectedSaveCalls injected(faults);
        access->saveSettings(path("folder/t.ini"));
    }

    QCOMPARE(faults.nameChanges, steps.size());
    QCOMPARE(failedSteps, 0);
    // The file system's refusals were met: a new name then takes a link.
    QCOMPARE(faults.refusedRenames > 0, renameFlagsRefused);
    QCOMPARE(faults.links, renameFlagsRefused && !earlierFile ? 1 : 0);
    if (saved)
        QVERIFY(answerer.boxes().isEmpty());
    else
        verifySaveFailureBox(answerer, path("folder/t.ini"));
    if (QTest::currentTestFailed())
        return;
    const auto heldAt = [&](const QByteArray &file) {
        struct stat status;
        if (::lstat(file.constData(), &status) != 0)
            return Held::Nothing;
        if (S_ISFIFO(status.st_mode))
            return Held::Pipe;
        const QByteArray text = S_ISREG(status.st_mode) ? readBytes(file) : QByteArray();
        if (text == otherText)
            return Held::OtherFile;
        if (text.contains("\ntransfer_rounds=4\n"))
            return Held::NewSettings;
        return Held::Unexpected;
    };
    QCOMPARE(heldAt(name), atName);
    QByteArrayList hidden = namesIn(folder);
    hidden.removeAll("t.ini");
    QCOMPARE(hidden.size(), atHiddenName == Held::Nothing ? 0 : 1);
    if (!hidden.isEmpty()) {
        QVERIFY(hidden[0].startsWith(".settings-"));
        QCOMPARE(heldAt(folder + '/' + hidden[0]), atHiddenName);
    }
    QCOMPARE(readBytes(stage + "/linked.ini"), linkedText);
}

void TestSettings::fileSystemsOwnAnswersStillSave_data()
{
    QTest::addColumn<bool>("earlierFile");
    // The errors that the file system gives for RENAME_EXCHANGE, for
    // RENAME_NOREPLACE, for a hard link and for fchmod, or 0 where it does
    // each; and whether it refuses to rename or remove an open file.
    QTest::addColumn<int>("exchangeError");
    QTest::addColumn<int>("noReplaceError");
    QTest::addColumn<int>("linkError");
    QTest::addColumn<int>("chmodError");
    QTest::addColumn<bool>("busyWhileOpen");

    // An SMB share through smbnetfs: no rename flags, no renaming or
    // removing an open file, and a plain rename that removes the earlier
    // file before it refuses.
    QTest::newRow("smbnetfs, earlier file") << true << EINVAL << EINVAL << 0 << 0 << true;
    // With the swap, the earlier file is removed from the hidden name.
    QTest::newRow("open files stay, swap") << true << 0 << 0 << 0 << 0 << true;
    QTest::newRow("smbnetfs, new name") << false << EINVAL << EINVAL << 0 << 0 << true;
    QTest::newRow("smbnetfs, new name, no hard links")
            << false << EINVAL << EINVAL << EPERM << 0 << true;
    // kio-fuse's answers, one by one and all together.
    QTest::newRow("swap refused with EOPNOTSUPP") << true << EOPNOTSUPP << 0 << 0 << 0 << false;
    QTest::newRow("no replacing refused with EOPNOTSUPP, new name")
            << false << 0 << EOPNOTSUPP << 0 << 0 << false;
    QTest::newRow("kio-fuse, earlier file")
            << true << EOPNOTSUPP << EOPNOTSUPP << 0 << ENOTTY << true;
    QTest::newRow("kio-fuse, new name") << false << EOPNOTSUPP << EOPNOTSUPP << 0 << 0 << true;
}

// Each file system answers a step that it lacks with an error of its own
// choice, and some refuse to rename or remove a file that is open: the save
// is made all the same, and leaves nothing beside the file.
void TestSettings::fileSystemsOwnAnswersStillSave()
{
    QFETCH(bool, earlierFile);
    QFETCH(int, exchangeError);
    QFETCH(int, noReplaceError);
    QFETCH(int, linkError);
    QFETCH(int, chmodError);
    QFETCH(bool, busyWhileOpen);
    QVERIFY(QDir(workDir->path()).mkdir("folder"));
    const QString file = path("folder/t.ini");
    const QFile::Permissions earlierMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
            | QFile::WriteUser | QFile::ReadGroup;
    if (earlierFile) {
        QVERIFY(writeFile(file, "[General]\ntransfer_rounds=9\n"));
        QVERIFY(QFile::setPermissions(file, earlierMode));
    }

    SaveCallFaults faults;
    faults.exchangeError = exchangeError;
    faults.noReplaceError = noReplaceError;
    faults.linkError = linkError;
    faults.chmodError = chmodError;
    faults.busyWhileOpen = busyWhileOpen;
    child<QSpinBox>(*window, "numRounds")->setValue(4);
    ModalAnswerer answerer;
    {
        const InjectedSaveCalls injected(faults);
        access->saveSettings(file);
    }

    // The files first: where the save fails, they show what it left.
    QCOMPARE(namesIn(QFile::encodeName(path("folder"))), QByteArrayList{"t.ini"});
    const QSettings settings(file, QSettings::IniFormat);
    QCOMPARE(settings.status(), QSettings::NoError);
    QStringList keys = settings.allKeys();
    keys.sort();
    QCOMPARE(keys, settingsKeys());
    QCOMPARE(settings.value("transfer_rounds").toInt(), 4);
    if (earlierFile) {
        const QFile::Permissions ownerOnly
                = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
        QCOMPARE(QFile::permissions(file), chmodError == 0 ? earlierMode : ownerOnly);
    }
    QVERIFY(answerer.boxes().isEmpty());

    // Each refusal of the row was met: over an earlier file the swap's, to
    // a new name that of RENAME_NOREPLACE, then a link.
    const int refusal = earlierFile ? exchangeError : noReplaceError;
    QCOMPARE(faults.refusedRenames, refusal != 0 ? 1 : 0);
    QCOMPARE(faults.links, !earlierFile && refusal != 0 ? 1 : 0);
    QCOMPARE(faults.chmodError, 0);
    QCOMPARE(faults.openChecks > 0, busyWhileOpen);
}

void TestSettings::newFileFollowsUmask_data()
{
    QTest::addColumn<QByteArray>("earlier");
    QTest::addColumn<int>("earlierMode");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("mode");

    QTest::newRow("new file, umask 022") << QByteArray() << 0 << 022 << 0644;
    QTest::newRow("new file, umask 077") << QByteArray() << 0 << 077 << 0600;
    QTest::newRow("new file, umask 002") << QByteArray() << 0 << 002 << 0664;
    QTest::newRow("settings file 0660, umask 077")
            << QByteArray("[General]\ntransfer_rounds=3\n") << 0660 << 077 << 0660;
    QTest::newRow("file Qt cannot read 0600, umask 002")
            << QByteArray("not a settings file\n") << 0600 << 002 << 0600;
}

void TestSettings::newFileFollowsUmask()
{
    QFETCH(QByteArray, earlier);
    QFETCH(int, earlierMode);
    QFETCH(int, mask);
    QFETCH(int, mode);
    const QString file = path("mode.ini");
    const QByteArray fileName = QFile::encodeName(file);
    if (!earlier.isNull()) {
        QVERIFY(writeFile(file, earlier));
        QCOMPARE(::chmod(fileName.constData(), mode_t(earlierMode)), 0);
    }

    const mode_t savedMask = ::umask(mode_t(mask));
    const ScopeExit restoreMask([savedMask] { ::umask(savedMask); });
    access->saveSettings(file);

    struct stat status
    { };
    QCOMPARE(::stat(fileName.constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 07777), mode);
    QCOMPARE(QSettings(file, QSettings::IniFormat).allKeys().size(), 33);
}

void TestSettings::longNamesAreSaved_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("saved");

    QTest::newRow("241 characters") << 241 << true;
    // The new file is written under a short name of its own beside the
    // target, then renamed: the target's name may be as long as any name.
    QTest::newRow("249 characters") << 249 << true;
    QTest::newRow("255 characters") << 255 << true;
    QTest::newRow("256 characters") << 256 << false;
}

void TestSettings::longNamesAreSaved()
{
    QFETCH(int, length);
    QFETCH(bool, saved);
    const QString name = QString(length - 4, QLatin1Char('n')) + QStringLiteral(".ini");
    auto *rounds = child<QSpinBox>(*window, "numRounds");

    ModalAnswerer answerer;
    rounds->setValue(5);
    access->saveSettings(path(name));
    QCOMPARE(answerer.boxes().size(), saved ? 0 : 1);
    // A second save replaces the first file.
    rounds->setValue(6);
    access->saveSettings(path(name));

    QCOMPARE(answerer.boxes().size(), saved ? 0 : 2);
    QCOMPARE(entries(workDir->path()), saved ? QStringList{name} : QStringList());
    if (saved)
        QCOMPARE(QSettings(path(name), QSettings::IniFormat).value("transfer_rounds").toInt(), 6);
}

void TestSettings::saveToFileAppendsExtension_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");

    QTest::newRow("no extension") << "name"
                                  << "name.ini";
    QTest::newRow("lower case") << "name.ini"
                                << "name.ini";
    QTest::newRow("upper case") << "name.INI"
                                << "name.INI";
    QTest::newRow("mixed case") << "name.iNi"
                                << "name.iNi";
    QTest::newRow("other extension") << "name.txt"
                                     << "name.txt.ini";
    QTest::newRow("dot ini inside") << "name.ini.bak"
                                    << "name.ini.bak.ini";
    QTest::newRow("short name") << "a"
                                << "a.ini";
    QTest::newRow("three letters") << "ini"
                                   << "ini.ini";
}

void TestSettings::saveToFileAppendsExtension()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);

    ModalAnswerer answerer({path(chosen)});
    child<QPushButton>(*window, "btnSaveToFile")->click();

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(entries(workDir->path()), QStringList({written}));
    QCOMPARE(QSettings(path(written), QSettings::IniFormat).allKeys().size(), 33);
}

void TestSettings::cancelledDialogsChangeNothing()
{
    scramble();
    const QVariantMap before = snapshot(*window);

    ModalAnswerer answerer;
    child<QPushButton>(*window, "btnSaveToFile")->click();
    child<QPushButton>(*window, "btnLoadFromFile")->click();

    QCOMPARE(answerer.seen.size(), 2);
    QCOMPARE(answerer.seen[0].className, QStringLiteral("QFileDialog"));
    QCOMPARE(answerer.seen[1].className, QStringLiteral("QFileDialog"));
    QVERIFY(entries(workDir->path()).isEmpty());
    compareSnapshots(snapshot(*window), before);
    QVERIFY(!access->settingsChanged());
}

// Each file dialog writes Qt's history of its own when it closes, outside
// of any save: a file size limit smaller than that history must not end the
// program, whose death ends this test program.
void TestSettings::fileDialogsLiveThroughFileSizeLimit()
{
    // A fresh window in a process that, as every program starts, leaves
    // SIGXFSZ at its default and unblocked.
    cleanup();
    QVERIFY(std::signal(SIGXFSZ, SIG_DFL) != SIG_ERR);
    sigset_t sizeSignal;
    sigemptyset(&sizeSignal);
    sigaddset(&sizeSignal, SIGXFSZ);
    QCOMPARE(::pthread_sigmask(SIG_UNBLOCK, &sizeSignal, nullptr), 0);
    init();

    const QString dat = path("module.dat");
    const QString bin = path("module.bin");
    const QString loaded = path("loaded.ini");
    const QString saved = path("saved.ini");
    QVERIFY(writeFile(dat, QByteArray(600, 'd')));
    QVERIFY(writeFile(bin, QByteArray(2000, 'b')));
    auto *rounds = child<QSpinBox>(*window, "numRounds");
    rounds->setValue(9);
    access->saveSettings(loaded);
    QVERIFY(QFile::exists(loaded));
    rounds->setValue(3);
    const int files = entries(workDir->path()).size();

    ModalAnswerer answerer({dat, bin, saved, loaded});
    {
        const FileSizeLimit limit(64);
        QVERIFY(limit.isSet());
        click(*window, "btnSelectDATFile");
        QCOMPARE(child<QLineEdit>(*window, "edtFile1")->text(), dat);
        click(*window, "btnSelectBINFile");
        QCOMPARE(child<QLineEdit>(*window, "edtFile2")->text(), bin);
        click(*window, "btnSaveToFile");
        click(*window, "btnLoadFromFile");
    }

    QCOMPARE(answerer.fileDialogs().size(), 4);
    QCOMPARE(answerer.boxes().size(), 1);
    verifyErrorBox(answerer.boxes()[0], QStringLiteral("Could not save settings to %1!").arg(saved),
                   *window);
    QVERIFY(!QFile::exists(saved));
    QCOMPARE(entries(workDir->path()).size(), files);
    QCOMPARE(rounds->value(), 9);
}

void TestSettings::defaultsFollowWorkingDirectory()
{
    QVERIFY(QDir(workDir->path()).mkpath("first"));
    QVERIFY(QDir(workDir->path()).mkpath("second"));
    auto *rounds = child<QSpinBox>(*window, "numRounds");
    auto *saveButton = child<QPushButton>(*window, "btnSaveDefaults");

    QVERIFY(QDir::setCurrent(path("first")));
    rounds->setValue(3);
    saveButton->click();
    QVERIFY(QDir::setCurrent(path("second")));
    rounds->setValue(4);
    saveButton->click();

    QVERIFY(QDir::setCurrent(path("first")));
    child<QPushButton>(*window, "btnLoadDefaults")->click();
    QCOMPARE(rounds->value(), 3);
    QCOMPARE(QSettings(path("second/defaults.ini"), QSettings::IniFormat)
                     .value("transfer_rounds")
                     .toInt(),
             4);
}

void TestSettings::defaultsInWorkingFolderQtCannotName_data()
{
    // The working folder is made as depth folders of this name, each in the
    // one before.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("depth");

    // Qt tells no path for it at all.
    QTest::newRow("path beyond PATH_MAX") << QByteArray(200, 'd') << 25;
    // Qt's path for it leads to a folder of another name.
    QTest::newRow("name that is not UTF-8") << QByteArray("run\xff") << 1;
}

// The system reaches the working folder by itself, whatever Qt makes of its
// path: the defaults go into it.
void TestSettings::defaultsInWorkingFolderQtCannotName()
{
    QFETCH(QByteArray, name);
    QFETCH(int, depth);
    const int wanted = depth;
    depth = 0;
    const ScopeExit climb([&] {
        ::unlink("defaults.ini");
        for (; depth > 0; --depth) {
            if (::chdir("..") != 0 || ::rmdir(name.constData()) != 0)
                break;
        }
    });
    // Folder by folder: the system takes no path beyond PATH_MAX at once.
    for (; depth < wanted; ++depth)
        QVERIFY(::mkdir(name.constData(), 0700) == 0 && ::chdir(name.constData()) == 0);
    const QByteArrayList rootBefore = namesIn("/");
    auto *rounds = child<QSpinBox>(*window, "numRounds");

    ModalAnswerer answerer;
    rounds->setValue(6);
    child<QPushButton>(*window, "btnSaveDefaults")->click();
    rounds->setValue(2);
    child<QPushButton>(*window, "btnLoadDefaults")->click();

    QVERIFY(answerer.boxes().isEmpty());
    QCOMPARE(rounds->value(), 6);
    QVERIFY(readBytes("defaults.ini").contains("\ntransfer_rounds=6\n"));
    QCOMPARE(namesIn("/"), rootBefore);
}

void TestSettings::loadDefaults_data()
{
    QTest::addColumn<DefaultsFile>("fileKind");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QVariantMap>("differences");
    QTest::addColumn<LoadCondition>("condition");

    QTest::newRow("missing file") << DefaultsFile::Missing << QByteArray() << QVariantMap()
                                  << LoadCondition::Usual;
    QTest::newRow("empty file") << DefaultsFile::Regular << QByteArray() << QVariantMap()
                                << LoadCondition::Usual;
    // Nobody writes to it: a reader that waits for a writer would hang.
    QTest::newRow("named pipe") << DefaultsFile::NamedPipe << QByteArray() << QVariantMap()
                                << LoadCondition::Usual;

    QTest::newRow("any and fresh software")
            << DefaultsFile::Regular
            << QByteArray("[General]\nany_software=true\nfresh_software=true\n")
            << QVariantMap({{"rbFreshSoftware", true}}) << LoadCondition::Usual;
    QTest::newRow("udp broadcast chosen")
            << DefaultsFile::Regular
            << QByteArray("[General]\nudp_broadcast=true\ncom_broadcast=false\ncom_direct=false\n")
            << QVariantMap() << LoadCondition::Usual;
    QTest::newRow("sender and target keys false")
            << DefaultsFile::Regular
            << QByteArray("[General]\nsender_all_anchors=false\nsender_one_anchor=false\n"
                          "target_all_devs=false\ntarget_one_dev=false\n")
            << QVariantMap({{"rbRecAll", true},
                            {"rbRecDedicated", false},
                            {"rbTargetAll", true},
                            {"rbTargetDedicated", false}})
            << LoadCondition::Usual;
    QTest::newRow("unknown list entries")
            << DefaultsFile::Regular
            << QByteArray("[General]\nhw_combo_selection=no such hardware\ncom_port=ttyGONE\n"
                          "hardware=FILE-HW\n")
            << QVariantMap({{"cmbHardware", QString() /* replaced by the test */},
                            {"edtHardware", "FILE-HW"}})
            << LoadCondition::Usual;
    QTest::newRow("known port") << DefaultsFile::Regular
                                << QByteArray("[General]\ncom_port=ttyTEST1\n")
                                << QVariantMap({{"cmbCOMPorts", "ttyTEST1"}})
                                << LoadCondition::Usual;
    QTest::newRow("texts that are not numbers")
            << DefaultsFile::Regular
            << QByteArray("[General]\nenter_packet_timeout=abc\ntransfer_rounds=abc\n"
                          "ip_port=x1\nsender_serial=ff\ncom_baud=\n")
            << QVariantMap({{"numEnterTimeout", 10},
                            {"numRounds", 0},
                            {"numUDPPort", 0},
                            {"numRecSerial", 0},
                            {"numBaudRate", 0}})
            << LoadCondition::Usual;
    QTest::newRow("numbers out of range")
            << DefaultsFile::Regular
            << QByteArray("[General]\nsender_serial=16777216\ntarget_serial=16777216\n"
                          "ip_port=70000\npacket_repeat_timeout=5\ninit_packet_timeout=-3\n"
                          "com_baud=20000000\ntransfer_rounds=101\n")
            << QVariantMap({{"numRecSerial", 16777215},
                            {"numTargetSerial", 16777215},
                            {"numUDPPort", 65535},
                            {"numPacketRepeatTimeout", 10},
                            {"numInitTimeout", 10},
                            {"numBaudRate", 10000000},
                            {"numRounds", 100}})
            << LoadCondition::Usual;
    QTest::newRow("long texts")
            << DefaultsFile::Regular
            << QByteArray("[General]\nhardware=123456789012345\n"
                          "software_from=12345678901234567890\nsoftware_to=abcdefghijklmnopqrs\n")
            << QVariantMap({{"edtHardware", "123456789012"},
                            {"edtSoftwareFrom", "1234567890123456"},
                            {"edtSoftwareTo", "abcdefghijklmnop"}})
            << LoadCondition::Usual;

    QByteArray binary(64 * 1024, '\0');
    QRandomGenerator random(3105);
    for (char &byte : binary)
        byte = char(random.bounded(256));
    QTest::newRow("binary file") << DefaultsFile::Regular << binary << QVariantMap()
                                 << LoadCondition::Usual;

    QTest::newRow("truncated file")
            << DefaultsFile::Regular
            << QByteArray("[General]\nenter_packet_timeout=1234\n"
                          "WindowGeometry=@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3\\0\\0\\0\\0\n"
                          "hardware=AB")
            << QVariantMap({{"numEnterTimeout", 1234}, {"edtHardware", "AB"}})
            << LoadCondition::Usual;

    // Up to its bound a file loads whole; a larger one, picked by mistake,
    // loads as one that cannot be read, instead of taking its size in
    // memory, or more than there is.
    const int bound = 4 * 1024 * 1024;
    QByteArray large("[General]\nenter_packet_timeout=1234\ntransfer_rounds=5\njunk=");
    large.append(QByteArray(bound - large.size() - 1, 'x')).append('\n');
    QTest::newRow("file at the size bound")
            << DefaultsFile::Regular << large
            << QVariantMap({{"numEnterTimeout", 1234}, {"numRounds", 5}}) << LoadCondition::Usual;
    QTest::newRow("file one byte over the size bound")
            << DefaultsFile::Regular << QByteArray(large).append('\n') << QVariantMap()
            << LoadCondition::Usual;

    QTest::newRow("wrong types")
            << DefaultsFile::Regular
            << QByteArray(
                       "[General]\ntransfer_rounds=3, 4\ntarget_one_dev=@Rect(1 2 3 4)\n"
                       "software_to=@Size(5 6)\nhardware=1.0, 2.0\n"
                       "ip_port=@Variant(\\0)\nWindowGeometry=12345\nWindowState=@Rect(1 2 3 4)\n"
                       "enter_packet_timeout=@ByteArray(1234)\n")
            << QVariantMap({{"numRounds", 0},
                            {"rbTargetAll", true},
                            {"rbTargetDedicated", false},
                            {"numUDPPort", 0},
                            {"numEnterTimeout", 1234}})
            << LoadCondition::Usual;

    // A serialized list of variants (type 9, written \0\0\0\t) whose count,
    // the bytes "rans", claims nearly 2 billion entries: Qt throws
    // std::bad_alloc out of every read of the section, which ended the
    // program and later made the whole load change nothing.
    QTest::newRow("damaged serialized value")
            << DefaultsFile::Regular
            << QByteArray("[General]\ntransfer_rounds=9\n"
                          "software_to=@Variant(\\0\\0\\0\\transf)\nhardware=HW-AFTER\n")
            << QVariantMap({{"numRounds", 9}, {"edtHardware", "HW-AFTER"}}) << LoadCondition::Usual;
    // An int 5 serialized as a variant (type 2) reads as usual.
    QTest::newRow("damaged values among valid ones")
            << DefaultsFile::Regular
            << QByteArray("target_serial=@DateTime(\\0\\0\\0\\transf)\n"
                          "[General]\nsender_serial=1193046\n"
                          "junk=@Variant(\\0\\0\\0\\transf)\n"
                          "transfer_rounds=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n"
                          "[extra]\nnested=@Variant(\\0\\0\\0\\transf)\n"
                          "[General]\nenter_packet_timeout=1234\n")
            << QVariantMap(
                       {{"numRecSerial", 0x123456}, {"numRounds", 5}, {"numEnterTimeout", 1234}})
            << LoadCondition::Usual;

    // A good file loads whole whatever the state of the temporary folder:
    // a form of defaults saved later would overwrite the operator's file.
    const QByteArray good("[General]\nip_adr=10.1.2.3\ndat_file=/fw/module.dat\n"
                          "transfer_rounds=7\nenter_packet_timeout=1000\n");
    const QVariantMap goodValues({{"edtIP", "10.1.2.3"},
                                  {"edtFile1", "/fw/module.dat"},
                                  {"numRounds", 7},
                                  {"numEnterTimeout", 1000}});
    const QVector<QPair<const char *, LoadCondition>> conditions = {
            {"good file", LoadCondition::Usual},
            {"temporary folder is a file", LoadCondition::TempFolderIsFile},
            {"temporary folder missing", LoadCondition::TempFolderMissing},
            {"temporary folder not writable", LoadCondition::TempFolderNotWritable},
            {"temporary folder full", LoadCondition::TempFolderFull},
            {"file size limit of a few bytes", LoadCondition::FileSizeLimit},
    };
    for (const auto &condition : conditions)
        QTest::newRow(condition.first)
                << DefaultsFile::Regular << good << goodValues << condition.second;
    // The lines Qt can read are sorted out in files of memory, which the
    // limit keeps from growing: the load goes on, as one of a file that
    // cannot be read.
    QTest::newRow("damaged file, file size limit of a few bytes")
            << DefaultsFile::Regular
            << QByteArray("[General]\ntransfer_rounds=9\n"
                          "software_to=@Variant(\\0\\0\\0\\transf)\nhardware=HW-AFTER\n")
            << QVariantMap() << LoadCondition::FileSizeLimit;
}

void TestSettings::loadDefaults()
{
    QFETCH(DefaultsFile, fileKind);
    QFETCH(QByteArray, contents);
    QFETCH(QVariantMap, differences);
    QFETCH(LoadCondition, condition);

    const QString file = path("defaults.ini");
    if (fileKind == DefaultsFile::Regular)
        QVERIFY2(writeFile(file, contents), "defaults.ini");
    const QString tempFolder = path("temp");
    const ScopeExit unmount([&] {
        if (condition == LoadCondition::TempFolderFull)
            ::umount2(QFile::encodeName(tempFolder).constData(), MNT_DETACH);
    });
    switch (condition) {
    case LoadCondition::TempFolderIsFile:
        QVERIFY(writeFile(tempFolder, "a file, not a folder\n"));
        break;
    case LoadCondition::TempFolderNotWritable:
        QVERIFY(QDir(workDir->path()).mkdir("temp"));
        QCOMPARE(::chmod(QFile::encodeName(tempFolder).constData(), 0555), 0);
        // Root may write into any folder: the load runs as another user,
        // who may reach the work folder and read the file.
        QCOMPARE(::chmod(QFile::encodeName(workDir->path()).constData(), 0711), 0);
        break;
    case LoadCondition::TempFolderFull:
        QVERIFY(QDir(workDir->path()).mkdir("temp"));
        if (!privateMountNamespace()
            || ::mount("tmpfs", QFile::encodeName(tempFolder).constData(), "tmpfs", 0, "size=16k")
                    != 0)
            QSKIP("this machine lets the test mount no file system");
        QVERIFY(fillFileSystem(tempFolder));
        break;
    default:
        break;
    }
    UNPRIVILEGED_WHEN_ROOT(condition == LoadCondition::TempFolderNotWritable);
    std::unique_ptr<PipeRescuer> rescuer;
    if (fileKind == DefaultsFile::NamedPipe) {
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        rescuer = std::make_unique<PipeRescuer>(file);
    }
    scramble();
    if (differences.contains("cmbHardware"))
        differences.insert("cmbHardware", scrambledHardwareEntry);
    const QRect geometry = window->geometry();
    access->settingsChanged() = false;

    ModalAnswerer answerer;
    {
        std::optional<TempFolderVariable> tempFolderVariable;
        if (condition != LoadCondition::Usual && condition != LoadCondition::FileSizeLimit)
            tempFolderVariable.emplace(tempFolder);
        std::optional<FileSizeLimit> limit;
        if (condition == LoadCondition::FileSizeLimit)
            QVERIFY(limit.emplace(8).isSet());
        child<QPushButton>(*window, "btnLoadDefaults")->click();
    }

    if (rescuer)
        QVERIFY2(!rescuer->wasNeeded(), "the load waited for a writer of the pipe");
    QVERIFY(answerer.boxes().isEmpty());
    QVariantMap expected = missingFileResult();
    for (auto it = differences.cbegin(); it != differences.cend(); ++it)
        expected.insert(it.key(), it.value());
    compareSnapshots(snapshot(*window), expected);
    QCOMPARE(window->geometry(), geometry);
    QVERIFY(access->settingsChanged());
    // A load writes nothing.
    if (fileKind == DefaultsFile::NamedPipe) {
        struct stat status
        { };
        QCOMPARE(::lstat(QFile::encodeName(file).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
    } else {
        QCOMPARE(readFile(file), contents);
        QCOMPARE(QFile::exists(file), fileKind == DefaultsFile::Regular);
    }
}

// Prepared packets must be prepared again after any load, even one that
// sets off no slot because every value equals the form.
void TestSettings::loadWithoutChangesStillMarks()
{
    const QString file = path("defaults.ini");
    access->saveSettings(file);
    const QVariantMap before = snapshot(*window);

    child<QPushButton>(*window, "btnLoadDefaults")->click();
    QVERIFY(access->settingsChanged());

    access->settingsChanged() = false;
    ModalAnswerer answerer({file});
    child<QPushButton>(*window, "btnLoadFromFile")->click();
    QCOMPARE(answerer.seen.size(), 1);
    QVERIFY(access->settingsChanged());
    compareSnapshots(snapshot(*window), before);
}

void TestSettings::falseValuesKeepGroupChoice()
{
    // A fresh window: COM direct checked, no sender and no target chosen.
    const QString file = path("fresh.ini");
    access->saveSettings(file);
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue("com_direct", false);
        QCOMPARE(settings.value("sender_all_anchors").toBool(), false);
        QCOMPARE(settings.value("sender_one_anchor").toBool(), false);
        QCOMPARE(settings.value("target_all_devs").toBool(), false);
        QCOMPARE(settings.value("target_one_dev").toBool(), false);
    }
    const QVariantMap before = snapshot(*window);

    // Every other value equals the form, so no slot refreshes the window on
    // the way: what holds the method is the radio button itself.
    access->loadSettings(file);

    QVERIFY(child<QAbstractButton>(*window, "rbCOMDirect")->isChecked());
    QVERIFY(!access->settingsChanged());
    compareSnapshots(snapshot(*window), before);
    QVERIFY(!child<QAbstractButton>(*window, "rbRecAll")->isChecked());
    QVERIFY(!child<QAbstractButton>(*window, "rbRecDedicated")->isChecked());
    QVERIFY(!child<QAbstractButton>(*window, "rbTargetAll")->isChecked());
    QVERIFY(!child<QAbstractButton>(*window, "rbTargetDedicated")->isChecked());
}

void TestSettings::hardwareListComesFirst()
{
    auto *hardwareList = child<QComboBox>(*window, "cmbHardware");
    hardwareList->setCurrentIndex(5);
    const QString entry = hardwareList->currentText();
    const QString entryId = child<QLineEdit>(*window, "edtHardware")->text();
    QVERIFY(!entryId.isEmpty());
    hardwareList->setCurrentIndex(0);

    const QString file = path("hardware.ini");
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue("hw_combo_selection", entry);
        settings.setValue("hardware", "FILE-HW");
        settings.setValue("fresh_hardware", true);
    }
    ModalAnswerer answerer({file});
    child<QPushButton>(*window, "btnLoadFromFile")->click();

    QCOMPARE(hardwareList->currentIndex(), 5);
    QCOMPARE(child<QLineEdit>(*window, "edtHardware")->text(), QStringLiteral("FILE-HW"));
    QVERIFY(child<QAbstractButton>(*window, "chkFreshHardware")->isChecked());
}

// A damaged or hand-edited file can hold a window far larger than any
// screen; its backing store would be beyond what Qt can allocate, and the
// window crashed at its next paint.
void TestSettings::oversizedGeometryIsCut()
{
    // The layout of QWidget::saveGeometry, version 3.0: frame and normal
    // geometry, screen, maximized and full-screen flags, screen width and
    // the geometry itself, which alone is huge here.
    const QRect frame(0, 0, 600, 500);
    const QRect normal(2, 20, 596, 478);
    const QRect huge(2, 20, 900, 900000000);
    QByteArray geometry;
    {
        QDataStream stream(&geometry, QIODevice::WriteOnly);
        stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << normal << qint32(0)
               << quint8(0) << quint8(0) << qint32(800) << huge;
    }
    const QString file = path("huge.ini");
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue("WindowGeometry", geometry);
    }

    access->loadSettings(file);

    QVERIFY2(window->width() <= 16384 && window->height() <= 16384,
             qPrintable(QStringLiteral("%1 x %2").arg(window->width()).arg(window->height())));
    window->repaint();
    QCoreApplication::processEvents();
}

void TestSettings::loadButtonsDisabledWhileConnected()
{
    const auto client = std::make_unique<VXQtLibCore::ASyncSerialClient>();
    access->comClient() = client.get();
    const ScopeExit detach([this] { access->comClient() = nullptr; });
    access->updateUi();

    auto *loadDefaults = child<QPushButton>(*window, "btnLoadDefaults");
    auto *loadFromFile = child<QPushButton>(*window, "btnLoadFromFile");
    QVERIFY(!loadDefaults->isEnabled());
    QVERIFY(!loadFromFile->isEnabled());
    QVERIFY(child<QPushButton>(*window, "btnSaveDefaults")->isEnabled());
    QVERIFY(child<QPushButton>(*window, "btnSaveToFile")->isEnabled());

    QVERIFY2(writeFile(path("defaults.ini"), "[General]\ntransfer_rounds=9\n"), "defaults.ini");
    ModalAnswerer answerer({path("defaults.ini")});
    QTest::mouseClick(loadDefaults, Qt::LeftButton);
    QTest::mouseClick(loadFromFile, Qt::LeftButton);
    QVERIFY(answerer.seen.isEmpty());
    QCOMPARE(child<QSpinBox>(*window, "numRounds")->value(), 1);
    QVERIFY(!access->settingsChanged());

    access->comClient() = nullptr;
    access->updateUi();
    QVERIFY(loadDefaults->isEnabled());
    QVERIFY(loadFromFile->isEnabled());
}

void TestSettings::savingDuringRunLeavesRunAlone()
{
    const auto client = std::make_unique<VXQtLibCore::ASyncSerialClient>();
    access->comClient() = client.get();
    access->updateRunning() = true;
    const ScopeExit detach([this] {
        access->comClient() = nullptr;
        access->updateRunning() = false;
    });
    access->updateUi();
    child<QSpinBox>(*window, "numRounds")->setValue(0);
    access->settingsChanged() = false;
    const QVariantMap before = snapshot(*window);

    QTest::mouseClick(child<QPushButton>(*window, "btnSaveDefaults"), Qt::LeftButton);

    QCOMPARE(QSettings(path("defaults.ini"), QSettings::IniFormat).value("transfer_rounds").toInt(),
             0);
    QVERIFY(access->updateRunning());
    QCOMPARE(access->comClient(), client.get());
    QVERIFY(!access->settingsChanged());
    compareSnapshots(snapshot(*window), before);
}

void TestSettings::saveFailureKeepsEarlierFile_data()
{
    QTest::addColumn<SaveFault>("fault");
    QTest::addColumn<bool>("earlierReadable");
    // The bytes a file may grow to, or that are left free on the disk.
    QTest::addColumn<int>("room");

    QTest::newRow("parent is a file") << SaveFault::ParentIsFile << true << 0;
    QTest::newRow("file size limit") << SaveFault::FileSizeLimit << true << 64;
    // Room for lock files and the start of the new file, which is more
    // than 4 KiB long.
    QTest::newRow("file size limit below the new file") << SaveFault::FileSizeLimit << true << 500;
    QTest::newRow("file size limit at a line end of the new file")
            << SaveFault::SizeLimitAtLineEnd << true << 0;
    QTest::newRow("file size limit two bytes short of the new file")
            << SaveFault::SizeLimitTwoBytesShort << true << 0;
    QTest::newRow("full file system") << SaveFault::FullFilesystem << true << 0;
    QTest::newRow("one page free, less than the new file")
            << SaveFault::FullFilesystem << true << 4096;
    QTest::newRow("read-only folder") << SaveFault::ReadOnlyFolder << true << 0;
    QTest::newRow("read-only file") << SaveFault::ReadOnlyFile << true << 0;
    // As NFS, a quota or a failing disk may report it once the data goes
    // out.
    QTest::newRow("file system error at fsync") << SaveFault::SyncFails << true << 0;
    QTest::newRow("file system error at close") << SaveFault::CloseFails << true << 0;
    QTest::newRow("file system error at fsync, open files cannot be removed")
            << SaveFault::SyncFailsWhereOpenFilesStay << true << 0;
    // Qt's temporary path is then empty; run as root, a temporary folder
    // made from it would be made in the root folder, and the save go on.
    QTest::newRow("temporary folder missing") << SaveFault::TempFolderMissing << true << 0;
    // Qt cannot read the earlier file.
    QTest::newRow("file size limit, earlier file unreadable")
            << SaveFault::FileSizeLimit << false << 64;
    QTest::newRow("full file system, earlier file unreadable")
            << SaveFault::FullFilesystem << false << 0;
    QTest::newRow("one page free, earlier file unreadable")
            << SaveFault::FullFilesystem << false << 4096;
    QTest::newRow("read-only folder, earlier file unreadable")
            << SaveFault::ReadOnlyFolder << false << 0;
}

void TestSettings::saveFailureKeepsEarlierFile()
{
    QFETCH(SaveFault, fault);
    QFETCH(bool, earlierReadable);
    QFETCH(int, room);

    // The earlier file is a complete settings file of other values, each
    // file longer than a page of memory.
    child<QLineEdit>(*window, "edtFile1")->setText(QString(5000, QLatin1Char('d')));
    const QString folder = path("folder");
    QVERIFY(QDir(workDir->path()).mkpath("folder"));
    QString target = folder + "/settings.ini";
    QString earlierFile = target;

    ScopeExit unmount([&] {
        if (fault == SaveFault::FullFilesystem || fault == SaveFault::ReadOnlyFolder)
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    });
    if (fault == SaveFault::FullFilesystem || fault == SaveFault::ReadOnlyFolder) {
        if (!privateMountNamespace())
            QSKIP("this machine lets the test mount no file system");
        const QByteArray folderName = QFile::encodeName(folder);
        const bool mounted = fault == SaveFault::FullFilesystem
                ? ::mount("tmpfs", folderName.constData(), "tmpfs", 0, "size=64k") == 0
                : ::mount(folderName.constData(), folderName.constData(), nullptr, MS_BIND, nullptr)
                        == 0;
        if (!mounted)
            QSKIP("this machine lets the test mount no file system");
    }

    access->saveSettings(earlierFile);
    if (fault == SaveFault::ParentIsFile) {
        // A file stands where the folder of the target should be.
        QVERIFY(QFile::rename(earlierFile, folder + "/plain"));
        earlierFile = folder + "/plain";
        target = earlierFile + "/settings.ini";
    }
    if (!earlierReadable) {
        QFile file(earlierFile);
        QVERIFY(file.open(QIODevice::Append));
        QVERIFY(file.write("a line Qt cannot read\n") > 0);
    }
    const QByteArray earlier = readFile(earlierFile);
    QVERIFY(earlier.contains("transfer_rounds=1"));

    child<QSpinBox>(*window, "numRounds")->setValue(42);
    if (fault == SaveFault::SizeLimitAtLineEnd || fault == SaveFault::SizeLimitTwoBytesShort) {
        // The text of the new file, as a save without a limit writes it.
        access->saveSettings(path("probe.ini"));
        const QByteArray text = readFile(path("probe.ini"));
        QVERIFY(QFile::remove(path("probe.ini")));
        QVERIFY(text.size() > 4096);
        room = fault == SaveFault::SizeLimitAtLineEnd ? text.indexOf('\n', text.size() / 2) + 1
                                                      : text.size() - 2;
        QVERIFY(room > 0 && room < text.size());
    }

    std::unique_ptr<ScopeExit> restore;
    std::optional<FileSizeLimit> limit;
    if (fault == SaveFault::FileSizeLimit || fault == SaveFault::SizeLimitAtLineEnd
        || fault == SaveFault::SizeLimitTwoBytesShort) {
        // Writes stop after room bytes, as on a full disk.
        QVERIFY(limit.emplace(rlim_t(room)).isSet());
    } else if (fault == SaveFault::FullFilesystem) {
        QVERIFY(fillFileSystem(folder, room));
    } else if (fault == SaveFault::ReadOnlyFolder) {
        const QByteArray folderName = QFile::encodeName(folder);
        QCOMPARE(::mount(nullptr, folderName.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                         nullptr),
                 0);
    } else if (fault == SaveFault::ReadOnlyFile) {
        QVERIFY(QFile::setPermissions(earlierFile,
                                      QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // The system lets root write any file; the save runs as another
        // user, who may write the folder but not the file.
        if (::geteuid() == 0) {
            QCOMPARE(::chmod(QFile::encodeName(workDir->path()).constData(), 0711), 0);
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
            // Root stays the saved user id, so that the test can return.
            QCOMPARE(::setresuid(nobody, nobody, 0), 0);
            restore = std::make_unique<ScopeExit>([] { QCOMPARE(::setresuid(0, 0, 0), 0); });
        }
    }
    SaveCallFaults faults;
    faults.failSync
            = fault == SaveFault::SyncFails || fault == SaveFault::SyncFailsWhereOpenFilesStay;
    faults.busyWhileOpen = fault == SaveFault::SyncFailsWhereOpenFilesStay;
    faults.failClose = fault == SaveFault::CloseFails;
    const QStringList entriesBefore = entries(folder);
    const CreationWatch rootFolder("/");
    QVERIFY(rootFolder.isWatching());

    access->settingsChanged() = false;
    {
        ModalAnswerer answerer;
        {
            const InjectedSaveCalls injected(faults);
            std::optional<TempFolderVariable> tempFolderVariable;
            if (fault == SaveFault::TempFolderMissing)
                tempFolderVariable.emplace(path("no such folder"));
            access->saveSettings(target);
        }
        limit.reset();
        restore.reset();
        QVERIFY2(!faults.failSync && !faults.failClose, "the save made no such call");
        QVERIFY2(faults.openChecks > 0 || !faults.busyWhileOpen,
                 "the cleanup met no open-file check");
        const QByteArrayList madeInRoot = rootFolder.created();
        QVERIFY2(madeInRoot.isEmpty(), "made in /: " + madeInRoot.join(", "));
        verifySaveFailureBox(answerer, target);
        if (QTest::currentTestFailed())
            return;
    }

    QCOMPARE(readFile(earlierFile), earlier);
    QCOMPARE(entries(folder), entriesBefore);
    QCOMPARE(child<QSpinBox>(*window, "numRounds")->value(), 42);
    QVERIFY(!access->settingsChanged());

    // A later load reads the earlier file, none of the values that could
    // not be written, and writes nothing.
    access->loadSettings(target);
    QCOMPARE(child<QSpinBox>(*window, "numRounds")->value(), 1);
    QCOMPARE(readFile(earlierFile), earlier);
    QCOMPARE(entries(folder), entriesBefore);
}

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
