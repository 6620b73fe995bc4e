// Settings files: the form and the window's geometry and state in INI files.
#include "mainwin.h"
#include "ui_mainwin.h"

#include "settingsfile.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

// The longest side a restored window may have: 16384 x 16384 pixels take a
// backing store of 1 GiB, half of the largest image Qt can hold.
constexpr int largestWindowSide = 16384;

QString defaultsFileName()
{
    return QStringLiteral("defaults.ini");
}

// The file a save went to, for its error box. Without a working folder that
// Qt can tell (removed, or its path too long) a relative name stays as it
// is: Qt would put it under the root folder.
QString shownPath(const QString &path)
{
    if (QDir::isRelativePath(path) && QDir::currentPath().isEmpty())
        return QDir::toNativeSeparators(path);
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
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
    if (!writeSettingsFile(path, values))
        QMessageBox::critical(this, tr("Error"),
                              tr("Could not save settings to %1!").arg(shownPath(path)));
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
