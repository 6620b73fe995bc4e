#ifndef DEVWIN_H
#define DEVWIN_H

#include <QDialog>

class QCloseEvent;
class QEvent;
class Ui_DevWin;

// Shows, as text, what the serial module sends back. Non-modal; announces
// its closing so that its owner can release it.
class DevWin : public QDialog
{
    Q_OBJECT

public:
    explicit DevWin(QWidget *parent = nullptr);
    ~DevWin() override;

    void appendText(const QString &text);

signals:
    void closeWindow();

private slots:
    void on_btnClear_clicked();
    void closeEvent(QCloseEvent *event) override;

protected:
    void changeEvent(QEvent *event) override;

private:
    Ui_DevWin *ui;
};

#endif // DEVWIN_H
