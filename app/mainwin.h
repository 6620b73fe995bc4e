/*
 * Declares the updater's main window, whose members are defined in the source files named by the
 * groups below. Slots named on_widget_signal are connected to the form's widgets by name when
 * setupUi runs. Slots whose change goes into the packets set settingsChanged. updateUi, which the
 * slots call after a change, derives enabling, captions and colours from the form and from
 * comClient, updateEngine, updateRunning and settingsChanged.
 */
#ifndef MAINWIN_H
#define MAINWIN_H

#include <QMainWindow>

#include "comclient.h"

class QCloseEvent;
class DevWin;
class ZavoltUpdate;
class Ui_MainWin;

// Spelled without the namespace so that the string-based connection of a
// client's dataReceived(const QByteArray &, ComClient *) finds our slot.
using VXQtLibCore::ComClient;

class MainWin : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWin(QWidget *parent = nullptr);
    ~MainWin() override;

private slots:
    void on_btnStartStop_clicked();
    void on_btnSelectDATFile_clicked();
    void on_btnSelectBINFile_clicked();
    void on_rbUDPBroadcast_clicked();
    void on_btnRefreshCOMPorts_clicked();
    void setProgress(int packetNumber);
    void configureProgress(int maxValue);
    void updateFinished();
    void on_btnPrepare_clicked();
    // Passes the module's bytes through toPrintableText to the developer dialog when it is open.
    // The client argument is ignored.
    void ComDataReceived(const QByteArray &data, ComClient *client);
    // Reached through the dialog's closeWindow signal. It schedules the dialog's deletion with
    // deleteLater and clears devWin, and does nothing when no dialog is open.
    void CloseDevWin();
    void on_btnDev_clicked();
    void on_btnConnect_clicked();
    void on_rbCOMDirect_clicked();
    void on_rbCOMBroadcast_clicked();
    void closeEvent(QCloseEvent *event) override;
    void on_btnBuildPackage_clicked();
    void on_btnSaveDefaults_clicked();
    void on_cmbHardware_currentTextChanged(const QString &);
    void on_edtHardware_textChanged(const QString &);
    void on_edtSoftwareFrom_textChanged(const QString &);
    void on_chkFreshHardware_stateChanged(int);
    void on_rbFreshSoftware_stateChanged(int);
    void on_rbAnySoftware_stateChanged(int);
    void on_numRecSerial_valueChanged(int);
    void on_numTargetSerial_valueChanged(int);
    void on_btnLoadDefaults_clicked();
    void on_btnSaveToFile_clicked();
    void on_btnLoadFromFile_clicked();
    void on_rbRecAll_clicked();
    void on_rbRecDedicated_clicked();
    void on_rbTargetAll_clicked();
    void on_rbTargetDedicated_clicked();
    void on_edtFile1_editingFinished();
    void on_edtFile2_editingFinished();
    void on_numEnterTimeout_valueChanged(int);
    void on_numInitTimeout_valueChanged(int);
    void on_numPacket0Timeout_valueChanged(int);
    void on_numPacketTimeout_valueChanged(int);
    void on_numRounds_valueChanged(int);
    void on_edtHardware_editingFinished();
    void on_chkFreshHardware_clicked();
    void on_rbFreshSoftware_clicked();
    void on_rbAnySoftware_clicked();
    void on_edtSoftwareFrom_editingFinished();
    void on_edtSoftwareTo_editingFinished();
    void on_numPacketRepeatCount_valueChanged(int);
    void on_numPacketRepeatTimeout_valueChanged(int);

private:
    // Window core (mainwin.cpp)
    void refreshComPorts();
    // Keeps tab, line feed, carriage return and the bytes 0x20 to 0x7E, and turns every other byte
    // into a space, one character per byte. For example, the bytes 'A', 0x00, '\n' give "A \n".
    static QString toPrintableText(const QByteArray &data);

    // State rules (mainwinstate.cpp)
    void updateUi();

    // Update actions (mainwinupdate.cpp)
    bool startUpdate();
    void stopUpdate();
    static int serialWithCheck(int value);

    // Settings files (mainwinsettings.cpp)
    void saveSettings(const QString &path);
    void loadSettings(const QString &path);
    void saveDefaults();
    void loadDefaults();

    Ui_MainWin *ui;
    DevWin *devWin;
    // Non-null while connected; updateUi then fixes the connection settings and disables loading.
    ComClient *comClient;
    ZavoltUpdate *updateEngine;
    // False until the constructor ends, so filling cmbHardware leaves the hardware field alone.
    bool guiReady;
    bool updateRunning;
    // Set by the slots that mark changes; updateUi then shows btnPrepare in red.
    bool settingsChanged;

    // Tests drive the window through its private slots and members.
    friend class MainWinTestAccess;
};

#endif // MAINWIN_H
