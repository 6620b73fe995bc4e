// Window core: construction, close and teardown, the hardware list, the
// serial port list and the developer output dialog.
#include "mainwin.h"
#include "ui_mainwin.h"

#include "devwin.h"
#include "folderfont.h"
#include "hardwaretable.h"
#include "serialclient.h"
#include "zavoltupdate.h"

#include <QCloseEvent>

#include <csignal>

MainWin::MainWin(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui_MainWin),
      devWin(nullptr),
      comClient(nullptr),
      updateEngine(nullptr),
      guiReady(false),
      updateRunning(false),
      settingsChanged(false)
{
    // A write past the file size limit (ulimit -f) sends SIGXFSZ, which would
    // end the program and a run in progress with it: Qt's file dialogs write
    // their history, a save its file. Ignored, such a write fails with EFBIG
    // as on a full disk, and whoever made it reports it or goes on without.
    std::signal(SIGXFSZ, SIG_IGN);

    // The browse buttons draw their folder symbol in this font family.
    ensureFolderFont();
    ui->setupUi(this);
    ui->btnBuildPackage->hide();

    setWindowTitle(tr("zavolt Updater Version %1.%2.%3 (Build %4)").arg(1).arg(0).arg(2).arg(188));

    refreshComPorts();

    // guiReady is still false, so making the first entry current leaves the
    // hardware field alone.
    for (const HardwareRow *row = hardwareTable; row->articleNumber; ++row) {
        const QString articleNumber = QString::fromLatin1(row->articleNumber);
        const QString text = articleNumber.trimmed().isEmpty()
                ? QString()
                : tr("%1 (%2) -> %3")
                          .arg(articleNumber, QString::fromLatin1(row->displayName),
                               QString::fromLatin1(row->hardwareId));
        ui->cmbHardware->addItem(
                text, QVariant::fromValue(static_cast<void *>(const_cast<HardwareRow *>(row))));
    }

    ui->labRecSerial->clear();
    ui->labTargetSerial->clear();

    // The form holds these values already; setting them again emits nothing.
    ui->numEnterTimeout->setValue(1000);
    ui->numInitTimeout->setValue(500);
    ui->numPacket0Timeout->setValue(160);
    ui->numPacketTimeout->setValue(80);

    updateUi();
    guiReady = true;
}

MainWin::~MainWin()
{
    // Detach the client first so that no packet leaves while we tear down.
    if (updateEngine)
        updateEngine->client = nullptr;
    updateRunning = false;

    if (devWin)
        devWin->close();
    if (devWin) {
        devWin->deleteLater();
        devWin = nullptr;
    }

    // The event loop has ended by now, so a deferred delete would never run:
    // release engine and client directly, closing the port on the way.
    delete updateEngine;
    updateEngine = nullptr;
    if (comClient) {
        comClient->close();
        delete comClient;
        comClient = nullptr;
    }

    delete ui;
}

void MainWin::closeEvent(QCloseEvent *event)
{
    if (devWin) {
        // A dialog left on screen would count as an open window and keep the
        // event loop running after the main window has closed.
        devWin->hide();
        devWin->deleteLater();
        devWin = nullptr;
    }
    QMainWindow::closeEvent(event);
}

void MainWin::refreshComPorts()
{
    const QStringList ports = VXQtLibCore::SerialClient::availablePorts();
    ui->cmbCOMPorts->clear();
    ui->cmbCOMPorts->addItems(ports);
}

QString MainWin::toPrintableText(const QByteArray &data)
{
    if (data.isEmpty())
        return QString();

    QString text(data.size(), QLatin1Char(' '));
    for (int i = 0; i < data.size(); ++i) {
        const uchar byte = static_cast<uchar>(data.at(i));
        if (byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 0x20 && byte <= 0x7E))
            text[i] = QLatin1Char(static_cast<char>(byte));
    }
    return text;
}

void MainWin::on_btnRefreshCOMPorts_clicked()
{
    refreshComPorts();
}

void MainWin::on_btnDev_clicked()
{
    if (devWin) {
        // The dialog's close event reaches CloseDevWin, which releases it.
        devWin->close();
        return;
    }

    devWin = new DevWin(nullptr);
    devWin->show();
    connect(devWin, SIGNAL(closeWindow()), this, SLOT(CloseDevWin()));
}

void MainWin::CloseDevWin()
{
    if (!devWin)
        return;
    devWin->deleteLater();
    devWin = nullptr;
}

void MainWin::ComDataReceived(const QByteArray &data, ComClient *client)
{
    Q_UNUSED(client)
    if (devWin)
        devWin->appendText(toPrintableText(data));
}
