// Settings files: save and load INI files, defaults file.
#include "mainwin.h"

void MainWin::saveSettings(const QString &) { }
void MainWin::loadSettings(const QString &) { }
void MainWin::saveDefaults() { }
void MainWin::loadDefaults() { }
void MainWin::on_btnSaveDefaults_clicked() { }
void MainWin::on_btnLoadDefaults_clicked() { }
void MainWin::on_btnSaveToFile_clicked() { }
void MainWin::on_btnLoadFromFile_clicked() { }
