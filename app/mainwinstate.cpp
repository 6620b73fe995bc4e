// State rules: updateUi derives enabling, visibility, captions and colours
// from the widgets and the window's members; the small slots below mark
// changed settings and refresh.
#include "mainwin.h"
#include "ui_mainwin.h"

#include "hardwaretable.h"

namespace {

const QString greenButtonStyle = QStringLiteral("background-color: rgb(50, 255, 50);");
const QString redButtonStyle = QStringLiteral("background-color: rgb(255, 50, 50);");
const QString anySoftwarePattern = QStringLiteral("****************");

} // namespace

void MainWin::updateUi()
{
    // 1. Enabling by method: the first checked of UDP broadcast, COM
    // broadcast and COM direct.
    const bool udpBroadcast = ui->rbUDPBroadcast->isChecked();
    const bool comBroadcast = !udpBroadcast && ui->rbCOMBroadcast->isChecked();
    const bool comDirect = !udpBroadcast && !comBroadcast && ui->rbCOMDirect->isChecked();
    const bool serialMethod = comBroadcast || comDirect;
    const bool broadcastMethod = udpBroadcast || comBroadcast;

    ui->numUDPPort->setEnabled(udpBroadcast);
    ui->edtIP->setEnabled(udpBroadcast);
    ui->numBaudRate->setEnabled(serialMethod);
    ui->cmbCOMPorts->setEnabled(serialMethod);
    ui->btnRefreshCOMPorts->setEnabled(serialMethod);
    ui->btnDev->setEnabled(serialMethod);
    ui->grpSender->setEnabled(udpBroadcast);
    ui->numEnterTimeout->setEnabled(broadcastMethod);
    ui->numPacketRepeatCount->setEnabled(broadcastMethod);
    ui->numPacketRepeatTimeout->setEnabled(broadcastMethod);

    // 2. Connection: while connected the connection settings are fixed and
    // no settings may be loaded over them.
    const bool connected = comClient != nullptr;
    ui->btnConnect->setText(connected ? tr("disconnect device") : tr("connect device"));
    ui->grpConnection->setEnabled(!connected);
    ui->btnConnect->setStyleSheet(connected ? greenButtonStyle : redButtonStyle);
    ui->btnLoadDefaults->setEnabled(!connected);
    ui->btnLoadFromFile->setEnabled(!connected);

    // 3. Engine.
    const bool prepared = updateEngine != nullptr;
    ui->btnPrepare->setText(prepared ? tr("packets prepared") : tr("prepare packets"));
    ui->btnBuildPackage->setEnabled(prepared);

    // 4. Start/stop.
    ui->btnStartStop->setText(updateRunning ? tr("stop update process")
                                            : tr("start update process"));
    ui->btnStartStop->setEnabled(connected && prepared);

    // 5. Dedicated sender and target.
    const bool dedicatedSender = ui->rbRecDedicated->isChecked();
    ui->numRecSerial->setEnabled(dedicatedSender);
    ui->labRecSerial->setVisible(dedicatedSender);
    ui->labRecSerialText->setEnabled(dedicatedSender);
    const bool dedicatedTarget = ui->rbTargetDedicated->isChecked();
    ui->numTargetSerial->setEnabled(dedicatedTarget);
    ui->labTargetSerial->setVisible(dedicatedTarget);
    ui->numTargetSerialText->setEnabled(dedicatedTarget);

    // 6. Version and hardware fields.
    const bool anySoftware = ui->rbAnySoftware->isChecked();
    const bool freshSoftware = ui->rbFreshSoftware->isChecked();
    const bool freshHardware = ui->chkFreshHardware->isChecked();
    ui->edtSoftwareFrom->setEnabled(!anySoftware && !freshSoftware);
    ui->edtHardware->setEnabled(!freshHardware);

    // 7. Warnings.
    ui->labNoHardware->setVisible(ui->edtHardware->text().isEmpty() && !freshHardware);
    ui->labFreshHardware->setVisible(freshHardware);
    ui->labAnySoftware->setVisible(
            !freshSoftware
            && (anySoftware || ui->edtSoftwareFrom->text().left(16) == anySoftwarePattern));
    ui->labFreshSoftware->setVisible(freshSoftware);

    // 8. Prepared packets are stale while settings changed.
    ui->btnPrepare->setStyleSheet(settingsChanged ? redButtonStyle : greenButtonStyle);

    // 9. This build updates only the module on the serial port: fix the
    // method and baud rate, and remove everything that only the other
    // methods or the developer dialog use.
    ui->rbCOMDirect->setChecked(true);
    ui->rbCOMDirect->setEnabled(false);
    ui->numBaudRate->setEnabled(false);
    QWidget *const lockedWidgets[] = {
            ui->rbUDPBroadcast,
            ui->edtIP,
            ui->numUDPPort,
            ui->labIP,
            ui->labUDPPort,
            ui->rbCOMBroadcast,
            ui->btnDev,
            ui->grpSender,
            ui->numPacket0Timeout,
            ui->numInitTimeout,
            ui->numEnterTimeout,
            ui->numPacketTimeout,
            ui->labPacket0Timeout,
            ui->labInitTimeout,
            ui->labEnterTimeout,
            ui->labPacketTimeout,
            ui->labPacket0TimeoutMS,
            ui->labInitTimeoutMS,
            ui->labEnterTimeoutMS,
            ui->labPacketTimeoutMS,
            ui->edtDoNotSendPacket,
            ui->labDoNotSendPacket,
            ui->chkDoNotSendPacket,
            ui->numPacketRepeatCount,
            ui->numPacketRepeatTimeout,
            ui->labPacketRepeatCount,
            ui->labPacketRepeatTimeout,
            ui->labPacketRepeatTimeoutMS,
    };
    for (QWidget *widget : lockedWidgets)
        widget->setEnabled(false);
    for (QWidget *widget : lockedWidgets)
        widget->hide();
}

// Method buttons: the method goes into no packet, so nothing is marked.

void MainWin::on_rbUDPBroadcast_clicked()
{
    updateUi();
}

void MainWin::on_rbCOMBroadcast_clicked()
{
    updateUi();
}

void MainWin::on_rbCOMDirect_clicked()
{
    updateUi();
}

// Sender and target.

void MainWin::on_rbRecAll_clicked()
{
    settingsChanged = true;
    updateUi();
}

void MainWin::on_rbRecDedicated_clicked()
{
    settingsChanged = true;
    updateUi();
}

void MainWin::on_rbTargetAll_clicked()
{
    settingsChanged = true;
    updateUi();
}

void MainWin::on_rbTargetDedicated_clicked()
{
    settingsChanged = true;
    updateUi();
}

// Files.

void MainWin::on_edtFile1_editingFinished()
{
    settingsChanged = true;
    updateUi();
}

void MainWin::on_edtFile2_editingFinished()
{
    settingsChanged = true;
    updateUi();
}

// Hardware and software fields: typing only refreshes the warnings; a
// finished edit or an operator's click marks.

void MainWin::on_edtHardware_textChanged(const QString &)
{
    updateUi();
}

void MainWin::on_edtHardware_editingFinished()
{
    settingsChanged = true;
    updateUi();
}

void MainWin::on_edtSoftwareFrom_textChanged(const QString &)
{
    updateUi();
}

void MainWin::on_edtSoftwareFrom_editingFinished()
{
    settingsChanged = true;
    updateUi();
}

void MainWin::on_edtSoftwareTo_editingFinished()
{
    settingsChanged = true;
    updateUi();
}

void MainWin::on_chkFreshHardware_stateChanged(int)
{
    updateUi();
}

void MainWin::on_chkFreshHardware_clicked()
{
    settingsChanged = true;
    updateUi();
}

// "any" and "fresh" software exclude each other. The state slots look at the
// box itself, so unchecking the other box from here refreshes through its
// state slot but marks nothing.

void MainWin::on_rbAnySoftware_stateChanged(int)
{
    if (ui->rbAnySoftware->isChecked())
        ui->rbFreshSoftware->setChecked(false);
    updateUi();
}

void MainWin::on_rbAnySoftware_clicked()
{
    settingsChanged = true;
    updateUi();
}

void MainWin::on_rbFreshSoftware_stateChanged(int)
{
    if (ui->rbFreshSoftware->isChecked())
        ui->rbAnySoftware->setChecked(false);
    updateUi();
}

void MainWin::on_rbFreshSoftware_clicked()
{
    settingsChanged = true;
    updateUi();
}

// Timing.

void MainWin::on_numEnterTimeout_valueChanged(int)
{
    settingsChanged = true;
    updateUi();
}

void MainWin::on_numInitTimeout_valueChanged(int)
{
    settingsChanged = true;
    updateUi();
}

void MainWin::on_numPacket0Timeout_valueChanged(int)
{
    settingsChanged = true;
    updateUi();
}

void MainWin::on_numPacketTimeout_valueChanged(int)
{
    settingsChanged = true;
    updateUi();
}

void MainWin::on_numRounds_valueChanged(int)
{
    settingsChanged = true;
    updateUi();
}

void MainWin::on_numPacketRepeatCount_valueChanged(int)
{
    settingsChanged = true;
    updateUi();
}

void MainWin::on_numPacketRepeatTimeout_valueChanged(int)
{
    settingsChanged = true;
    updateUi();
}

// Choosing a known hardware item copies its identifier into the hardware
// field. It marks nothing: setText reaches only the field's textChanged
// slot, which refreshes.
void MainWin::on_cmbHardware_currentTextChanged(const QString &)
{
    if (!guiReady)
        return;

    const QVariant rowData = ui->cmbHardware->currentData(Qt::UserRole);
    if (rowData.userType() != QMetaType::VoidStar)
        return;
    const auto *row = static_cast<const HardwareRow *>(rowData.value<void *>());
    if (!row)
        return;

    ui->edtHardware->setText(QString::fromLatin1(row->hardwareId));
    ui->chkFreshHardware->setChecked(false);
    updateUi();
}
