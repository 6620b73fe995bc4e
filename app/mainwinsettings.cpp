// Settings files: the form and the window's geometry and state in INI files.
#include "mainwin.h"
#include "ui_mainwin.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>
#include <memory>
#include <new>

namespace {

// The longest side a restored window may have: 16384 x 16384 pixels take a
// backing store of 1 GiB, half of the largest image Qt can hold.
constexpr int largestWindowSide = 16384;

QString defaultsFileName()
{
    return QStringLiteral("defaults.ini");
}

bool renameFile(const QString &from, const QString &to)
{
    // rename(2) replaces the target in one step; QFile::rename would refuse
    // to overwrite it.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Qt writes an INI file through QSaveFile, so a write that fails (a full
// disk, a folder that can no longer be written) leaves no file behind. Qt
// also remembers each file it has read or written by name, size and time
// stamp, together with the changes it could not write. The settings object
// is therefore opened on the path itself, which keeps what Qt remembers of
// it true for the next load, and while no file stands there: Qt then reads
// nothing of the earlier file and forgets a failed write with the object,
// where a later load would read the unsaved values and write them. The
// earlier file is set aside meanwhile and comes back if the write fails.
bool saveSettingsFile(const QString &path, const std::function<void(QSettings &)> &writeKeys)
{
    // Through a link, the file it names is replaced and the link stays.
    const QFileInfo earlier(path);
    const QString earlierFile = earlier.exists() ? earlier.canonicalFilePath() : QString();
    std::unique_ptr<QTemporaryFile> aside;
    QFile::Permissions permissions;
    if (!earlierFile.isEmpty()) {
        // Renaming needs no right to the file itself; QSaveFile would check it.
        if (!QFileInfo(earlierFile).isWritable())
            return false;
        aside = std::make_unique<QTemporaryFile>(earlierFile + QStringLiteral(".XXXXXX"));
        if (!aside->open())
            return false;
        aside->close();
        permissions = QFile::permissions(earlierFile);
        if (!renameFile(earlierFile, aside->fileName()))
            return false;
    }
    bool saved = false;
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.clear();
        writeKeys(settings);
        settings.sync();
        saved = settings.status() == QSettings::NoError;
    }
    if (!aside)
        return saved;
    if (saved) {
        // The new file keeps the access rights of the one it replaces.
        QFile::setPermissions(earlierFile, permissions);
        return true;
    }
    if (renameFile(aside->fileName(), earlierFile))
        aside->setAutoRemove(false);
    return false;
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

// Parts of a settings file, each written to a file of its own name: Qt
// would answer a later text under the same name from what it remembers of
// an earlier one of the same size and time stamp.
class PartFiles
{
public:
    bool isValid() const { return dir.isValid(); }

    // The settings of text, or none when Qt cannot read its top level.
    std::unique_ptr<QSettings> read(const QByteArray &text)
    {
        QFile file(dir.filePath(QString::number(++count)));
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

private:
    QTemporaryDir dir;
    int count = 0;
};

// The settings of a file as Qt reads them. Of a file whose top level Qt
// cannot read, the lines it cannot read are left out: their keys take their
// defaults and the others load as usual. A file that cannot be read at all
// gives every key its default.
class SettingsReader
{
public:
    explicit SettingsReader(const QString &path)
        : settings(std::make_unique<QSettings>(path, QSettings::IniFormat))
    {
        if (topLevelReadable(*settings))
            return;
        settings.reset();
        QFile file(path);
        PartFiles parts;
        if (!parts.isValid() || !file.open(QIODevice::ReadOnly))
            return;
        // Qt has read the whole top level of what it returns; the part
        // files may go.
        settings = parts.read(parts.readableLines(file.readAll().split('\n')).join('\n'));
    }

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const
    {
        return settings ? settings->value(key, defaultValue) : defaultValue;
    }

private:
    std::unique_ptr<QSettings> settings;
};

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
    const QString target = QFileInfo(path).absoluteFilePath();
    const bool saved = saveSettingsFile(target, [this](QSettings &settings) {
        settings.setValue("udp_broadcast", ui->rbUDPBroadcast->isChecked());
        settings.setValue("com_broadcast", ui->rbCOMBroadcast->isChecked());
        settings.setValue("com_direct", ui->rbCOMDirect->isChecked());
        settings.setValue("ip_adr", ui->edtIP->text());
        settings.setValue("ip_port", ui->numUDPPort->value());
        settings.setValue("com_port", ui->cmbCOMPorts->currentText());
        settings.setValue("com_baud", ui->numBaudRate->value());
        settings.setValue("sender_all_anchors", ui->rbRecAll->isChecked());
        settings.setValue("sender_one_anchor", ui->rbRecDedicated->isChecked());
        settings.setValue("sender_serial", ui->numRecSerial->value());
        settings.setValue("target_all_devs", ui->rbTargetAll->isChecked());
        settings.setValue("target_one_dev", ui->rbTargetDedicated->isChecked());
        settings.setValue("target_serial", ui->numTargetSerial->value());
        settings.setValue("dat_file", ui->edtFile1->text());
        settings.setValue("bin_file", ui->edtFile2->text());
        settings.setValue("enter_packet_timeout", ui->numEnterTimeout->value());
        settings.setValue("init_packet_timeout", ui->numInitTimeout->value());
        settings.setValue("first_packet_timeout", ui->numPacket0Timeout->value());
        settings.setValue("generic_packet_timeout", ui->numPacketTimeout->value());
        settings.setValue("transfer_rounds", ui->numRounds->value());
        settings.setValue("any_software", ui->rbAnySoftware->isChecked());
        settings.setValue("fresh_software", ui->rbFreshSoftware->isChecked());
        settings.setValue("fresh_hardware", ui->chkFreshHardware->isChecked());
        settings.setValue("hardware", ui->edtHardware->text());
        settings.setValue("software_from", ui->edtSoftwareFrom->text());
        settings.setValue("software_to", ui->edtSoftwareTo->text());
        settings.setValue("packet_repeat_count", ui->numPacketRepeatCount->value());
        settings.setValue("packet_repeat_timeout", ui->numPacketRepeatTimeout->value());
        settings.setValue("do_not_send_packet", ui->edtDoNotSendPacket->text());
        settings.setValue("do_not_send_packet_enabled", ui->chkDoNotSendPacket->isChecked());
        settings.setValue("hw_combo_selection", ui->cmbHardware->currentText());
        settings.setValue("WindowGeometry", saveGeometry());
        settings.setValue("WindowState", saveState(0));
    });
    if (!saved)
        QMessageBox::critical(
                this, tr("Error"),
                tr("Could not save settings to %1!").arg(QDir::toNativeSeparators(target)));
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
