#include "devwin.h"
#include "ui_devwin.h"

#include <QCloseEvent>
#include <QTextCursor>

DevWin::DevWin(QWidget *parent) : QDialog(parent), ui(new Ui_DevWin)
{
    ui->setupUi(this);
}

DevWin::~DevWin()
{
    delete ui;
}

void DevWin::appendText(const QString &text)
{
    // Whatever the operator clicked or selected, new text goes to the end and
    // the view follows it.
    ui->edtOutput->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
    ui->edtOutput->insertPlainText(text);
    ui->edtOutput->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
}

void DevWin::on_btnClear_clicked()
{
    ui->edtOutput->clear();
}

void DevWin::closeEvent(QCloseEvent *event)
{
    // QDialog would turn the close into reject(); the owner only needs to
    // know that the dialog is gone.
    emit closeWindow();
    event->accept();
}

void DevWin::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
