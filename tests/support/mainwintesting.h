// Fixtures shared by the tests that drive the main window: the friend class
// that reaches its private members, a lookup of its widgets by name, and an
// operator stand-in that answers its message boxes and file dialogs.
#ifndef MAINWINTESTING_H
#define MAINWINTESTING_H

#include "mainwin.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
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

// Whether the whole of contents now stands in the file at path.
inline bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(contents) == contents.size();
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

#endif // MAINWINTESTING_H
