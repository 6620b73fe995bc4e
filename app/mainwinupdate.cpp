// Update actions: connect, choose files, prepare, start, stop, progress.
#include "mainwin.h"

void MainWin::on_btnConnect_clicked() { }
void MainWin::on_btnSelectDATFile_clicked() { }
void MainWin::on_btnSelectBINFile_clicked() { }
void MainWin::on_numRecSerial_valueChanged(int) { }
void MainWin::on_numTargetSerial_valueChanged(int) { }
void MainWin::on_btnPrepare_clicked() { }
void MainWin::on_btnStartStop_clicked() { }
bool MainWin::startUpdate() { return false; }
void MainWin::stopUpdate() { }
void MainWin::setProgress(int) { }
void MainWin::configureProgress(int) { }
void MainWin::updateFinished() { }
void MainWin::on_btnBuildPackage_clicked() { }
int MainWin::serialWithCheck(int value) { return value; }
