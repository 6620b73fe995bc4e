// Settings files: the form and the window's geometry and state in INI files.
#include "mainwin.h"
#include "ui_mainwin.h"

#include "regularfile.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPair>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QVector>

#include <cerrno>
#include <memory>
#include <new>
#include <unistd.h>

namespace {

// The longest side a restored window may have: 16384 x 16384 pixels take a
// backing store of 1 GiB, half of the largest image Qt can hold.
constexpr int largestWindowSide = 16384;

QString defaultsFileName()
{
    return QStringLiteral("defaults.ini");
}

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

// Settings texts, or parts of them, each in a private file of its own name:
// Qt would answer a later text under the same name from what it remembers of
// an earlier one of the same size and time stamp.
class PrivateIniFiles
{
public:
    bool isValid() const { return dir.isValid(); }

    // The settings of text, or none when Qt cannot read its top level.
    std::unique_ptr<QSettings> read(const QByteArray &text)
    {
        QFile file(newName());
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush())
            return nullptr;
        auto settings = std::make_unique<QSettings>(file.fileName(), QSettings::IniFormat);
        return topLevelReadable(*settings) ? std::move(settings) : nullptr;
    }

    // The lines that Qt can read, found by halving the parts it cannot.
    QByteArrayList readableLines(const QByteArrayList &lines)
    {
        if (read(lines.join('\n')))
            return lines;
        if (lines.size() <= 1)
            return {};
        const int half = lines.size() / 2;
        return readableLines(lines.mid(0, half)) + readableLines(lines.mid(half));
    }

    // A name in the folder that no file has had.
    QString newName() { return dir.filePath(QString::number(++count)); }

private:
    QTemporaryDir dir;
    int count = 0;
};

// The settings of a file as Qt reads them. The file's bytes are read here,
// from a regular file only and without waiting (a named pipe would block the
// window until somebody writes to it), and Qt parses a private copy: what Qt
// remembers of a path by its size and time stamp may be older than the file.
// Of a file whose top level Qt cannot read, the lines it cannot read are left
// out: their keys take their defaults and the others load as usual. A file
// that cannot be read at all gives every key its default.
class SettingsReader
{
public:
    explicit SettingsReader(const QString &path)
    {
        RegularFile file(path);
        QByteArray text;
        PrivateIniFiles parts;
        if (!file.readAll(&text) || !parts.isValid())
            return;
        // Qt has read the whole top level of what it returns; the part
        // files may go.
        settings = parts.read(text);
        if (!settings)
            settings = parts.read(parts.readableLines(text.split('\n')).join('\n'));
    }

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const
    {
        return settings ? settings->value(key, defaultValue) : defaultValue;
    }

private:
    std::unique_ptr<QSettings> settings;
};

// The keys of a settings file with their values, in the order of writing.
using SettingsValues = QVector<QPair<QString, QVariant>>;

// The INI text of values as Qt writes it. Qt reports no error for a file it
// could write only in part (a full disk, a file size limit), so the text is
// accepted only when it is complete: every key reads back and its last line
// has its end.
bool iniText(const SettingsValues &values, QByteArray *text)
{
    PrivateIniFiles parts;
    if (!parts.isValid())
        return false;
    const QString name = parts.newName();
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
    const std::unique_ptr<QSettings> readBack = parts.read(*text);
    if (!readBack)
        return false;
    QSet<QString> keys;
    for (const auto &value : values)
        keys.insert(value.first);
    const QStringList readKeys = readBack->allKeys();
    return QSet<QString>(readKeys.cbegin(), readKeys.cend()) == keys;
}

// Writes the settings file at path, replacing an earlier one only with the
// complete new file: QSaveFile commits a file whose last buffered bytes
// could not be written, so each step is checked here before the commit. The
// earlier file stays where it is until then, for anybody reading it
// meanwhile and in case the program ends during the save.
bool writeSettingsFile(const QString &path, const SettingsValues &values)
{
    QByteArray text;
    if (!iniText(values, &text))
        return false;
    QSaveFile file(path);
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

// The file that path names, as the system resolves it for opening: through
// links to files and links to folders alike. QSaveFile would resolve a link
// by the text of its target, where "linkdir/.." is the folder of the link,
// not the parent of the folder it leads to.
QString resolvedPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    // No file yet: it goes into the folder as the system resolves it.
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + '/' + path;
    const int slash = absolute.lastIndexOf('/');
    const QString folder = QFileInfo(slash == 0 ? QStringLiteral("/") : absolute.left(slash))
                                   .canonicalFilePath();
    if (folder.isEmpty())
        return info.absoluteFilePath();
    return (folder == QLatin1String("/") ? folder : folder + '/') + absolute.mid(slash + 1);
}

// A false value cannot clear a group's choice: Qt refuses to uncheck the
// checked button of an exclusive group, so only a true value moves it.
void applyChecked(const SettingsReader &settings, const QString &key, QAbstractButton *button,
                  bool defaultValue)
{
    button->setChecked(settings.value(key, defaultValue).toBool());
}

// Text that is not a number reads 0; the spin box clamps into its range.
void applyValue(const SettingsReader &settings, const QString &key, QSpinBox *spinBox,
                int defaultValue)
{
    spinBox->setValue(settings.value(key, defaultValue).toInt());
}

void applySerial(const SettingsReader &settings, const QString &key, QSpinBox *spinBox)
{
    spinBox->setValue(static_cast<int>(settings.value(key, 0).toUInt()));
}

void applyText(const SettingsReader &settings, const QString &key, QLineEdit *lineEdit)
{
    lineEdit->setText(settings.value(key, QString()).toString());
}

// An entry that is not offered (a port unplugged since the save) leaves the
// current entry as it is.
void applyCurrentText(const SettingsReader &settings, const QString &key, QComboBox *comboBox)
{
    const int index = comboBox->findText(settings.value(key, QString()).toString());
    if (index >= 0)
        comboBox->setCurrentIndex(index);
}

} // namespace

void MainWin::saveSettings(const QString &path)
{
    const SettingsValues values = {
            {"udp_broadcast", ui->rbUDPBroadcast->isChecked()},
            {"com_broadcast", ui->rbCOMBroadcast->isChecked()},
            {"com_direct", ui->rbCOMDirect->isChecked()},
            {"ip_adr", ui->edtIP->text()},
            {"ip_port", ui->numUDPPort->value()},
            {"com_port", ui->cmbCOMPorts->currentText()},
            {"com_baud", ui->numBaudRate->value()},
            {"sender_all_anchors", ui->rbRecAll->isChecked()},
            {"sender_one_anchor", ui->rbRecDedicated->isChecked()},
            {"sender_serial", ui->numRecSerial->value()},
            {"target_all_devs", ui->rbTargetAll->isChecked()},
            {"target_one_dev", ui->rbTargetDedicated->isChecked()},
            {"target_serial", ui->numTargetSerial->value()},
            {"dat_file", ui->edtFile1->text()},
            {"bin_file", ui->edtFile2->text()},
            {"enter_packet_timeout", ui->numEnterTimeout->value()},
            {"init_packet_timeout", ui->numInitTimeout->value()},
            {"first_packet_timeout", ui->numPacket0Timeout->value()},
            {"generic_packet_timeout", ui->numPacketTimeout->value()},
            {"transfer_rounds", ui->numRounds->value()},
            {"any_software", ui->rbAnySoftware->isChecked()},
            {"fresh_software", ui->rbFreshSoftware->isChecked()},
            {"fresh_hardware", ui->chkFreshHardware->isChecked()},
            {"hardware", ui->edtHardware->text()},
            {"software_from", ui->edtSoftwareFrom->text()},
            {"software_to", ui->edtSoftwareTo->text()},
            {"packet_repeat_count", ui->numPacketRepeatCount->value()},
            {"packet_repeat_timeout", ui->numPacketRepeatTimeout->value()},
            {"do_not_send_packet", ui->edtDoNotSendPacket->text()},
            {"do_not_send_packet_enabled", ui->chkDoNotSendPacket->isChecked()},
            {"hw_combo_selection", ui->cmbHardware->currentText()},
            {"WindowGeometry", saveGeometry()},
            {"WindowState", saveState(0)},
    };
    if (!writeSettingsFile(resolvedPath(path), values))
        QMessageBox::critical(
                this, tr("Error"),
                tr("Could not save settings to %1!")
                        .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())));
}

// The widgets' slots run as each value is set, so the order matters where
// one slot overwrites another widget.
void MainWin::loadSettings(const QString &path)
{
    const SettingsReader settings(path);
    // First, because choosing an entry overwrites edtHardware and clears
    // chkFreshHardware; the file's own hardware keys follow and win.
    applyCurrentText(settings, "hw_combo_selection", ui->cmbHardware);
    applyCurrentText(settings, "com_port", ui->cmbCOMPorts);
    applyChecked(settings, "udp_broadcast", ui->rbUDPBroadcast, false);
    applyChecked(settings, "com_broadcast", ui->rbCOMBroadcast, false);
    applyChecked(settings, "com_direct", ui->rbCOMDirect, false);
    applyText(settings, "ip_adr", ui->edtIP);
    applyValue(settings, "ip_port", ui->numUDPPort, 45455);
    applyValue(settings, "com_baud", ui->numBaudRate, 115200);
    applyChecked(settings, "sender_all_anchors", ui->rbRecAll, false);
    applyChecked(settings, "sender_one_anchor", ui->rbRecDedicated, true);
    applySerial(settings, "sender_serial", ui->numRecSerial);
    applyChecked(settings, "target_all_devs", ui->rbTargetAll, false);
    applyChecked(settings, "target_one_dev", ui->rbTargetDedicated, true);
    applySerial(settings, "target_serial", ui->numTargetSerial);
    applyText(settings, "dat_file", ui->edtFile1);
    applyText(settings, "bin_file", ui->edtFile2);
    applyValue(settings, "enter_packet_timeout", ui->numEnterTimeout, 2500);
    applyValue(settings, "init_packet_timeout", ui->numInitTimeout, 500);
    applyValue(settings, "first_packet_timeout", ui->numPacket0Timeout, 160);
    applyValue(settings, "generic_packet_timeout", ui->numPacketTimeout, 80);
    applyValue(settings, "transfer_rounds", ui->numRounds, 1);
    // When both are set, the slot of the second clears the first: fresh
    // software wins.
    applyChecked(settings, "any_software", ui->rbAnySoftware, false);
    applyChecked(settings, "fresh_software", ui->rbFreshSoftware, false);
    applyChecked(settings, "fresh_hardware", ui->chkFreshHardware, false);
    applyText(settings, "hardware", ui->edtHardware);
    applyText(settings, "software_from", ui->edtSoftwareFrom);
    applyText(settings, "software_to", ui->edtSoftwareTo);
    applyValue(settings, "packet_repeat_count", ui->numPacketRepeatCount, 0);
    applyValue(settings, "packet_repeat_timeout", ui->numPacketRepeatTimeout, 10);
    applyText(settings, "do_not_send_packet", ui->edtDoNotSendPacket);
    applyChecked(settings, "do_not_send_packet_enabled", ui->chkDoNotSendPacket, false);
    restoreGeometry(settings.value("WindowGeometry").toByteArray());
    // Qt restores any size up to its widget limit; the backing store of a
    // window that large is beyond what Qt can allocate, and painting without
    // one crashes. A damaged or hand-edited file gets the largest real size.
    const int largestSide = int(largestWindowSide / devicePixelRatioF());
    const QSize bounded = size().boundedTo(QSize(largestSide, largestSide));
    if (bounded != size())
        resize(bounded);
    restoreState(settings.value("WindowState").toByteArray(), 0);
}

void MainWin::saveDefaults()
{
    saveSettings(defaultsFileName());
}

void MainWin::loadDefaults()
{
    loadSettings(defaultsFileName());
}

void MainWin::on_btnSaveDefaults_clicked()
{
    saveDefaults();
}

void MainWin::on_btnLoadDefaults_clicked()
{
    loadDefaults();
    settingsChanged = true;
    updateUi();
}

void MainWin::on_btnSaveToFile_clicked()
{
    QString fileName = QFileDialog::getSaveFileName(this, tr("Select INI file"), QString(),
                                                    tr("INI files (*.ini);;all files (*.*)"));
    if (fileName.isEmpty())
        return;
    if (!fileName.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive))
        fileName += QLatin1String(".ini");
    saveSettings(fileName);
}

void MainWin::on_btnLoadFromFile_clicked()
{
    const QString fileName = QFileDialog::getOpenFileName(this, tr("Select INI file"), QString(),
                                                          tr("INI files (*.ini);;all files (*.*)"));
    if (fileName.isEmpty())
        return;
    loadSettings(fileName);
    settingsChanged = true;
    updateUi();
}
