/*
 * Runs the Qt application with the main window shown until it quits.
 */
#include "mainwin.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    MainWin window;
    window.show();
    return application.exec();
}
