// Fixtures shared by the programs that drive the main window: the friend
// class that reaches its private members, a lookup of its widgets by name,
// the operator's usual steps and an operator stand-in that answers its message
// boxes and file dialogs.
#ifndef MAINWINTESTING_H
#define MAINWINTESTING_H

#include "mainwin.h"
#include "testdata.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <functional>

class DevWin;
class ZavoltUpdate;

// The class that MainWin names as its friend. Members come back as
// references, so that a test can both read and replace them.
class MainWinTestAccess
{
public:
    explicit MainWinTestAccess(MainWin &window) : window(window) { }

    DevWin *&devWin() { return window.devWin; }
    ComClient *&comClient() { return window.comClient; }
    ZavoltUpdate *&updateEngine() { return window.updateEngine; }
    bool &guiReady() { return window.guiReady; }
    bool &updateRunning() { return window.updateRunning; }
    bool &settingsChanged() { return window.settingsChanged; }

    void updateUi() { window.updateUi(); }
    void saveSettings(const QString &path) { window.saveSettings(path); }
    void loadSettings(const QString &path) { window.loadSettings(path); }
    void on_btnDev_clicked() { window.on_btnDev_clicked(); }
    void on_btnRefreshCOMPorts_clicked() { window.on_btnRefreshCOMPorts_clicked(); }
    void ComDataReceived(const QByteArray &data, ComClient *client = nullptr)
    {
        window.ComDataReceived(data, client);
    }

    static QString toPrintableText(const QByteArray &data)
    {
        return MainWin::toPrintableText(data);
    }
    static int serialWithCheck(int value) { return MainWin::serialWithCheck(value); }

private:
    MainWin &window;
};

// A widget the form must have: a missing one is a broken test setup, not a
// test failure, so the run stops at once.
template<class Widget = QWidget>
Widget *child(const QObject &parent, const QString &name)
{
    auto *widget = parent.findChild<Widget *>(name);
    if (!widget)
        qFatal("%s has no %s named %s", parent.metaObject()->className(),
               Widget::staticMetaObject.className(), qPrintable(name));
    return widget;
}

// Whether the widget itself is enabled, whatever its parents are.
inline bool ownEnabled(const QWidget *widget)
{
    return widget->isEnabledTo(widget->parentWidget());
}

// The colours of the connect and prepare buttons.
inline const QString greenStyle = QStringLiteral("background-color: rgb(50, 255, 50);");
inline const QString redStyle = QStringLiteral("background-color: rgb(255, 50, 50);");

// A push button the form must have.
inline QPushButton *button(const MainWin &window, const char *name)
{
    return child<QPushButton>(window, name);
}

// Runs action from inside an event loop, as a click arrives in the running
// program, so that deferred deletes and the nested loops of boxes and dialogs
// behave as they do there.
inline void fromEventLoop(const std::function<void()> &action)
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        action();
        loop.quit();
    });
    loop.exec();
}

// A click on the named button, as the operator gives it.
inline void click(const MainWin &window, const char *buttonName)
{
    fromEventLoop([&] { button(window, buttonName)->click(); });
}

// For the slots whose buttons are disabled or hidden in the state under test.
inline void invokeSlot(MainWin &window, const char *slot)
{
    fromEventLoop([&] { QVERIFY(QMetaObject::invokeMethod(&window, slot)); });
}

// The shortest waits the form allows, so that a run takes little time.
inline void setFastTiming(const MainWin &window)
{
    for (const char *name :
         {"numEnterTimeout", "numInitTimeout", "numPacket0Timeout", "numPacketTimeout"}) {
        QSpinBox *box = child<QSpinBox>(window, name);
        box->setValue(box->minimum());
    }
}

// The DAT and BIN paths, as if typed into their fields.
inline void chooseFiles(const MainWin &window, const QString &dat, const QString &bin)
{
    child<QLineEdit>(window, "edtFile1")->setText(dat);
    child<QLineEdit>(window, "edtFile2")->setText(bin);
}

// Makes port the chosen serial port; the port list of the system need not
// have it.
inline void choosePort(const MainWin &window, const QString &port)
{
    QComboBox *ports = child<QComboBox>(window, "cmbCOMPorts");
    ports->addItem(port);
    ports->setCurrentIndex(ports->count() - 1);
}

// Chooses port and clicks connect.
inline void connectTo(MainWin &window, const QString &port)
{
    choosePort(window, port);
    click(window, "btnConnect");
}

// What one modal widget showed when it was answered. The box fields stay
// empty for file dialogs and the reverse.
struct SeenModal
{
    QString className;
    QString title;
    // Guarded: a nested question's parent is a dialog that is gone soon.
    QPointer<QWidget> parent;

    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;

    QStringList nameFilters;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;

    bool isMessageBox() const { return className == QLatin1String("QMessageBox"); }
    bool isFileDialog() const { return className == QLatin1String("QFileDialog"); }
};

// Answers the modal widgets that open while it lives, as an operator would:
// a message box gets its OK button (a box without one is declined), a file
// dialog takes the next of fileChoices (an empty choice, or none left,
// cancels it), anything else is closed. What each one showed is kept in
// seen, in order.
class ModalAnswerer : public QObject
{
public:
    explicit ModalAnswerer(const QStringList &fileChoices = {}) : fileChoices(fileChoices)
    {
        scheduleLook();
    }

    QList<SeenModal> seen;
    QStringList fileChoices;
    // Runs while a box is open, before it is answered.
    std::function<void()> whileBoxOpen;

    QList<SeenModal> boxes() const { return seenWhere(&SeenModal::isMessageBox); }
    QList<SeenModal> fileDialogs() const { return seenWhere(&SeenModal::isFileDialog); }

private:
    // One single-shot look at a time instead of a repeating timer: a Qt timer
    // never fires again while its own slot runs, and answering may open a
    // widget of its own (a file dialog's overwrite question, a box opened by
    // whileBoxOpen) that needs the next look.
    void scheduleLook()
    {
        QTimer::singleShot(5, this, [this] { look(); });
    }

    void look()
    {
        scheduleLook();
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || inHand.contains(modal))
            return;
        inHand.append(modal);
        answer(modal);
        inHand.removeOne(modal);
    }

    void answer(QWidget *modal)
    {
        SeenModal shown;
        shown.className = QString::fromLatin1(modal->metaObject()->className());
        shown.title = modal->windowTitle();
        shown.parent = modal->parentWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            shown.text = box->text();
            shown.icon = box->icon();
            shown.buttons = box->standardButtons();
            seen.append(shown);
            if (whileBoxOpen)
                whileBoxOpen();
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            shown.nameFilters = dialog->nameFilters();
            shown.acceptMode = dialog->acceptMode();
            shown.fileMode = dialog->fileMode();
            seen.append(shown);
            const QString choice = fileChoices.isEmpty() ? QString() : fileChoices.takeFirst();
            if (choice.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(choice);
                // QFileDialog's own accept() checks the choice like a click
                // on Open or Save; it is protected there, public in QDialog.
                static_cast<QDialog *>(dialog)->accept();
            }
        } else {
            seen.append(shown);
            modal->close();
        }
    }

    QList<SeenModal> seenWhere(bool (SeenModal::*kind)() const) const
    {
        QList<SeenModal> matching;
        for (const SeenModal &shown : seen) {
            if ((shown.*kind)())
                matching.append(shown);
        }
        return matching;
    }

    // The widgets being answered right now, which a nested look must leave
    // alone.
    QVector<const QWidget *> inHand;
};

// An error box of the window as the operator saw it: the title "Error", the
// text, the icon and an OK button alone, over the window.
inline void verifyErrorBox(const SeenModal &box, const QString &text, const QWidget &window,
                           QMessageBox::Icon icon = QMessageBox::Critical)
{
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, icon);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.parent.data(), &window);
}

#endif // MAINWINTESTING_H
