// Update actions: connect, choose files, prepare, start, stop, progress.
#include "mainwin.h"
#include "ui_mainwin.h"

#include "cipherkey.h"
#include "regularfile.h"
#include "serialclient.h"
#include "udpclient.h"
#include "zavoltupdate.h"

#include <QFileDialog>
#include <QHostAddress>
#include <QMessageBox>

using VXQtLibCore::ASyncSerialClient;
using VXQtLibCore::ASyncUDPClient;

namespace {

// QMessageBox::critical is modal and spins its own event loop until dismissed, so timers and
// signals of the engine can run while the box is open.
void showError(QWidget *parent, const QString &text)
{
    QMessageBox::critical(parent, MainWin::tr("Error"), text, QMessageBox::Ok,
                          QMessageBox::NoButton);
}

// Reads the file whole. A file that opens but cannot be read completely would
// otherwise go out truncated as if it were the whole firmware, so it counts
// as unreadable. Only a regular file has an end to read to, and it is checked
// on the descriptor that is read: a named pipe put at the path must not block
// the window waiting for a writer, nor a device such as /dev/zero be read
// until memory runs out.
bool readWholeFile(const QString &path, QByteArray *contents)
{
    RegularFile file(path);
    return file.readAll(contents);
}

// The window's client and engine are released with deleteLater; the member
// forgets them at once.
template<typename T>
void releaseLater(T *&object)
{
    object->deleteLater();
    object = nullptr;
}

QString serialLabel(int encodedSerial)
{
    // Pads to at least seven hexadecimal digits: six serial digits plus the check nibble. For
    // example, 0x1234565 shows as "S1234565".
    return MainWin::tr("S%1").arg(encodedSerial, 7, 16, QLatin1Char('0'));
}

} // namespace

// Toggles the connection. With a client present, it stops any running update, closes the client
// and releases it. Otherwise it builds a UDP or serial client from the selected method. Only the
// serial client's dataReceived is connected to ComDataReceived here. With no method button
// checked, nothing is created.
void MainWin::on_btnConnect_clicked()
{
    // Detaching the engine first keeps it from sending through a client that is being closed.
    if (comClient) {
        stopUpdate();
        comClient->close();
        releaseLater(comClient);
    } else if (ui->rbUDPBroadcast->isChecked()) {
        auto *udpClient = new ASyncUDPClient(nullptr);
        comClient = udpClient;
        const quint16 port = static_cast<quint16>(ui->numUDPPort->value());
        const QString host = ui->edtIP->text().trimmed();
        // A typed address sends to that host on the port. An empty field broadcasts on the port.
        if (!host.isEmpty())
            udpClient->setHost(port, QHostAddress(host));
        else
            udpClient->setBroadcast(port);
        comClient->openMode = 1;
        if (!comClient->open()) {
            showError(this,
                      tr("Could not initialize UDP Broadcast on port %1!")
                              .arg(ui->numUDPPort->value()));
            // Failure leaves comClient null, so the next click tries to open again instead of
            // closing.
            releaseLater(comClient);
        }
    } else if (ui->rbCOMBroadcast->isChecked() || ui->rbCOMDirect->isChecked()) {
        comClient = new ASyncSerialClient(nullptr);
        comClient->setEndpoint(ui->cmbCOMPorts->currentText(), ui->numBaudRate->value());
        comClient->openMode = 2;
        if (comClient->open()) {
            connect(comClient, SIGNAL(dataReceived(const QByteArray &, ComClient *)), this,
                    SLOT(ComDataReceived(const QByteArray &, ComClient *)));
        } else {
            showError(this,
                      tr("Could not connect to COM port %1 with baud %2!")
                              .arg(ui->cmbCOMPorts->currentText(),
                                   QString::number(ui->numBaudRate->value())));
            releaseLater(comClient);
        }
    }
    updateUi();
}

void MainWin::on_btnSelectDATFile_clicked()
{
    const QString fileName = QFileDialog::getOpenFileName(this, tr("Select DAT file"), QString(),
                                                          tr("DAT files (*.dat);;all files (*.*)"));
    // A cancelled dialog returns an empty name. The earlier file and the prepared state are then
    // left as they were.
    if (fileName.isEmpty())
        return;
    ui->edtFile1->setText(fileName);
    // Marks the prepared packets as out of date. startUpdate refuses until Prepare runs again.
    settingsChanged = true;
    updateUi();
}

void MainWin::on_btnSelectBINFile_clicked()
{
    const QString fileName = QFileDialog::getOpenFileName(this, tr("Select BIN file"), QString(),
                                                          tr("BIN files (*.bin);;all files (*.*)"));
    if (fileName.isEmpty())
        return;
    ui->edtFile2->setText(fileName);
    settingsChanged = true;
    updateUi();
}

void MainWin::on_numRecSerial_valueChanged(int value)
{
    // The label shows the serial with its check nibble appended, not the bare spin-box value.
    ui->labRecSerial->setText(serialLabel(serialWithCheck(value)));
    settingsChanged = true;
    updateUi();
}

void MainWin::on_numTargetSerial_valueChanged(int value)
{
    ui->labTargetSerial->setText(serialLabel(serialWithCheck(value)));
    settingsChanged = true;
    updateUi();
}

void MainWin::on_btnPrepare_clicked()
{
    // The bar runs 0 to 100 until the new engine emits ConfigureProgress with its own maximum.
    ui->progBar->setValue(0);
    ui->progBar->setMaximum(100);

    if (updateEngine) {
        // A pending tick of the old engine must not send while a box below
        // runs its own event loop and the deferred delete has not happened.
        updateEngine->client = nullptr;
        releaseLater(updateEngine);
    }

    // mode is 1 only for the direct COM method. transport is 1 for both COM methods and 0 for UDP.
    int mode = 0;
    int transport = 0;
    if (ui->rbUDPBroadcast->isChecked()) {
        mode = 0;
        transport = 0;
    } else if (ui->rbCOMBroadcast->isChecked()) {
        mode = 0;
        transport = 1;
    } else if (ui->rbCOMDirect->isChecked()) {
        mode = 1;
        transport = 1;
    } else {
        // The old engine is already released at this point. With no method chosen, Start keeps
        // reporting that no packets are prepared.
        showError(this, tr("No method selected!"));
        updateUi();
        return;
    }

    QString keyError;
    // The key is loaded before any engine exists, so this failure leaves nothing to release.
    if (!CipherKey::loadFile(CipherKey::defaultFilePath(), &keyError)) {
        showError(this, keyError);
        updateUi();
        return;
    }

    updateEngine = new ZavoltUpdate(mode, transport, nullptr);

    // -1 when no dedicated target is chosen. Otherwise it is the spin-box serial with its check
    // nibble.
    updateEngine->targetSerial = ui->rbTargetDedicated->isChecked()
            ? serialWithCheck(ui->numTargetSerial->value())
            : -1;
    // A sender serial is set only for UDP with a dedicated receiver. Every COM method gets -1.
    updateEngine->senderSerial = ui->rbUDPBroadcast->isChecked() && ui->rbRecDedicated->isChecked()
            ? serialWithCheck(ui->numRecSerial->value())
            : -1;

    QByteArray hardware;
    // The hardware field is 12 bytes of 0xFF for fresh hardware, 12 zero bytes when the field is
    // empty, and otherwise the typed text as Latin-1 with whatever length was typed.
    if (ui->chkFreshHardware->isChecked())
        hardware = QByteArray(12, '\xFF');
    else if (!ui->edtHardware->text().isEmpty())
        hardware = ui->edtHardware->text().toLatin1();
    else
        hardware = QByteArray(12, '\0');

    QByteArray softwareFrom;
    // The "from" software is 16 bytes of 0xFF, 16 '*' characters, or the typed text, chosen the
    // same way as the hardware field.
    if (ui->rbFreshSoftware->isChecked())
        softwareFrom = QByteArray(16, '\xFF');
    else if (ui->rbAnySoftware->isChecked())
        softwareFrom = QByteArray(16, '*');
    else
        softwareFrom = ui->edtSoftwareFrom->text().toLatin1();

    updateEngine->setTargetInfo(hardware, softwareFrom, ui->edtSoftwareTo->text().toLatin1());

    updateEngine->transferRounds = ui->numRounds->value();
    updateEngine->initPacketTimeout = ui->numInitTimeout->value();
    updateEngine->enterPacketTimeout = ui->numEnterTimeout->value();
    updateEngine->firstPacketTimeout = ui->numPacket0Timeout->value();
    updateEngine->genericPacketTimeout = ui->numPacketTimeout->value();
    updateEngine->packetRepeatCount = ui->numPacketRepeatCount->value();
    updateEngine->packetRepeatTimeout = ui->numPacketRepeatTimeout->value();

    updateEngine->setSkipPackets(ui->chkDoNotSendPacket->isChecked(),
                                 ui->edtDoNotSendPacket->text());

    // A file that cannot be read releases the new engine; the BIN file is not
    // tried once the DAT file has failed.
    const auto readField = [this](const QLineEdit *field, QByteArray *contents) {
        if (readWholeFile(field->text(), contents))
            return true;
        showError(this, tr("Could not open file %1!").arg(field->text()));
        releaseLater(updateEngine);
        updateUi();
        return false;
    };
    QByteArray datData;
    QByteArray binData;
    if (!readField(ui->edtFile1, &datData) || !readField(ui->edtFile2, &binData))
        return;
    updateEngine->setDatData(datData);
    updateEngine->setBinData(binData);

    // Signals are connected only once both files have been read. An engine released on a read
    // failure never gets them.
    connect(updateEngine, SIGNAL(SetProgress(int)), this, SLOT(setProgress(int)));
    connect(updateEngine, SIGNAL(ConfigureProgress(int)), this, SLOT(configureProgress(int)));
    connect(updateEngine, SIGNAL(UpdateFinished()), this, SLOT(updateFinished()));

    // A failed prepare leaves updateEngine null, so startUpdate still refuses even though
    // settingsChanged is cleared below.
    if (!updateEngine->prepare())
        releaseLater(updateEngine);

    settingsChanged = false;
    updateUi();
}

void MainWin::on_btnStartStop_clicked()
{
    // Refuses a second click while this one is still running. A message box opened by start or
    // stop processes events, so another click could otherwise re-enter here.
    if (!guiReady)
        return;
    guiReady = false;
    if (updateRunning)
        stopUpdate();
    else
        startUpdate();
    updateUi();
    guiReady = true;
}

bool MainWin::startUpdate()
{
    if (!updateEngine || settingsChanged) {
        showError(this, tr("No packets prepared!"));
        updateUi();
        return false;
    }
    if (!comClient) {
        showError(this, tr("No connection established!"));
        updateUi();
        return false;
    }

    // The engine holds the client only while running. stopUpdate, updateFinished and Prepare clear
    // it again.
    updateEngine->client = comClient;
    if (updateEngine->start()) {
        updateRunning = true;
        updateUi();
        return true;
    }

    // After a failed start the connection is released too. The user must connect again before
    // retrying, while the prepared engine is kept.
    updateEngine->client = nullptr;
    updateRunning = false;
    releaseLater(comClient);
    showError(this, tr("Could not start update!"));
    updateUi();
    return false;
}

void MainWin::stopUpdate()
{
    // Stopping only detaches the client. The engine keeps its prepared packets, so a later start
    // reuses them without Prepare.
    if (updateEngine)
        updateEngine->client = nullptr;
    updateRunning = false;
}

void MainWin::setProgress(int packetNumber)
{
    // The value is read against the maximum set by configureProgress, or against 100 before that.
    ui->progBar->setValue(packetNumber);
}

void MainWin::configureProgress(int maxValue)
{
    ui->progBar->setValue(0);
    ui->progBar->setMaximum(maxValue);
}

void MainWin::updateFinished()
{
    // Saves and restores guiReady, so a finish signal that arrives during a start/stop click does
    // not re-enable clicks early.
    const bool wasReady = guiReady;
    guiReady = false;
    if (updateEngine)
        updateEngine->client = nullptr;
    updateRunning = false;
    ui->btnStartStop->setText(tr("start update process"));
    guiReady = wasReady;
}

void MainWin::on_btnBuildPackage_clicked()
{
    // A package is written only from a prepared engine. Without one the click does nothing.
    if (!updateEngine)
        return;
    QString fileName = QFileDialog::getSaveFileName(
            this, tr("Set ZavoltUpdaterPackage (ZUP) file to create:"), QString(),
            tr("ZUP files (*.zup);;all files (*.*)"));
    if (fileName.isEmpty())
        return;
    // Adds the extension only when it is missing, whatever its case: "fw.ZUP" is kept, while "fw"
    // becomes "fw.zup".
    if (!fileName.endsWith(QLatin1String(".zup"), Qt::CaseInsensitive))
        fileName += QLatin1String(".zup");
    if (!updateEngine->writePackage(fileName))
        QMessageBox::warning(this, tr("Error"), tr("Could not create update package!"),
                             QMessageBox::Ok, QMessageBox::NoButton);
}

int MainWin::serialWithCheck(int value)
{
    // The check nibble is the sum of the serial's six hexadecimal digits.
    const quint32 serial = static_cast<quint32>(value);
    quint32 digitSum = 0;
    // Sums the nibbles at shifts 0 through 20, which is the low 24 bits. Higher bits are shifted
    // into the result but never summed.
    for (int shift = 0; shift < 24; shift += 4)
        digitSum += (serial >> shift) & 0xF;
    // Keeps only the low nibble of the sum. For 0x123456 the digits sum to 21 (0x15), so the check
    // is 5 and the result is 0x1234565.
    return static_cast<int>((serial << 4) + (digitSum & 0xF));
}
