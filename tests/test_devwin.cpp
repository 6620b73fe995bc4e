// The developer output dialog: appending, clearing, its default button,
// closing versus Escape, and retranslation.
#include "devwin.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QTest>
#include <QTextCursor>
#include <QTranslator>
#include <QVBoxLayout>

namespace {

// Records what is asked for and answers from a small table.
class TableTranslator : public QTranslator
{
public:
    // Builds the lookup key as context, a bar, then source text, so "DevWin" and "clear" become
    // "DevWin|clear"; plural count and disambiguation play no part in the lookup.
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation)
        Q_UNUSED(n)
        const QString key
                = QString::fromUtf8(context) + QLatin1Char('|') + QString::fromUtf8(sourceText);
        // Logs every request, including ones with no entry in the table, so a test can check which
        // strings the dialog asked for.
        requests.append(key);
        // A missing key yields an empty QString, which Qt treats as "no translation here" and
        // falls back to the source text.
        return table.value(key);
    }
    // A QTranslator with nothing loaded reports itself as empty; this one answers from its table
    // instead of a file, so it claims to hold translations.
    bool isEmpty() const override { return false; }

    QHash<QString, QString> table;
    // Mutable because translate() is const but still has to record each request.
    mutable QStringList requests;
};

} // namespace

// Each slot gets a fresh dialog from init() and loses it in cleanup(), so text, visibility and
// focus never carry over between tests.
class TestDevWin : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formStructure();
    void interfaceOfTheClass();
    void appendJoinsChunksAtTheEnd();
    void appendDropsSelectionAndIgnoresClickedPlace();
    void emptyChunkLeavesCursorAtEnd();
    void clearEmptiesOutput();
    void outputIsSelectableButNotEditable();
    void enterPressesClear();
    void closingEmitsCloseWindowOnce();
    void escapeHidesWithoutCloseWindow();
    void languageChangeRetranslates();

private:
    // Looks widgets up by object name, so the tests reach the form's widgets without accessors; a
    // renamed widget makes this return null.
    QPlainTextEdit *output() const { return dialog->findChild<QPlainTextEdit *>("edtOutput"); }
    QPushButton *clearButton() const { return dialog->findChild<QPushButton *>("btnClear"); }
    void showAndActivate();

    DevWin *dialog = nullptr;
};

void TestDevWin::init()
{
    // Made with no parent so that cleanup() alone owns it, and deleting it also frees its child
    // widgets.
    dialog = new DevWin;
}

void TestDevWin::cleanup()
{
    delete dialog;
    dialog = nullptr;
}

void TestDevWin::showAndActivate()
{
    dialog->show();
    QApplication::setActiveWindow(dialog);
    // Key events only reach the focused widget of an active window; a failed QVERIFY here returns
    // from this helper only, though the test is still marked failed.
    QVERIFY(QTest::qWaitForWindowActive(dialog));
}

void TestDevWin::formStructure()
{
    QCOMPARE(dialog->objectName(), QStringLiteral("DevWin"));
    QCOMPARE(dialog->size(), QSize(400, 300));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Dialog"));
    QVERIFY(!dialog->parent());
    QVERIFY(!dialog->isModal());

    auto *outer = qobject_cast<QVBoxLayout *>(dialog->layout());
    QVERIFY(outer);
    QCOMPARE(outer->objectName(), QStringLiteral("verticalLayout"));
    // Two items: the output edit on top, then the row holding the button and the spacer.
    QCOMPARE(outer->count(), 2);
    QCOMPARE(outer->itemAt(0)->widget(), output());
    QCOMPARE(output()->parentWidget(), dialog);

    auto *row = qobject_cast<QHBoxLayout *>(outer->itemAt(1)->layout());
    QVERIFY(row);
    QCOMPARE(row->objectName(), QStringLiteral("horizontalLayout"));
    QCOMPARE(row->count(), 2);
    QCOMPARE(row->itemAt(0)->widget(), clearButton());
    QCOMPARE(clearButton()->parentWidget(), dialog);
    QCOMPARE(clearButton()->text(), QStringLiteral("clear"));

    QSpacerItem *spacer = row->itemAt(1)->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), QSize(40, 20));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);

    // The clear button is the only push button anywhere in the dialog's children.
    QCOMPARE(dialog->findChildren<QPushButton *>().size(), 1);
    // Zero means no limit on the number of blocks, so old output is never trimmed.
    QCOMPARE(output()->maximumBlockCount(), 0);
    QCOMPARE(output()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(output()->toPlainText().isEmpty());
}

void TestDevWin::interfaceOfTheClass()
{
    const QMetaObject *meta = dialog->metaObject();
    QCOMPARE(meta->className(), "DevWin");
    // Exactly three methods are added on top of QDialog's; moc lists signals before slots, which
    // fixes the order checked below.
    QCOMPARE(meta->methodCount() - meta->methodOffset(), 3);
    const QMetaMethod signal = meta->method(meta->methodOffset());
    QCOMPARE(signal.methodSignature(), QByteArray("closeWindow()"));
    QCOMPARE(signal.methodType(), QMetaMethod::Signal);
    const QMetaMethod clear = meta->method(meta->methodOffset() + 1);
    QCOMPARE(clear.methodSignature(), QByteArray("on_btnClear_clicked()"));
    QCOMPARE(clear.access(), QMetaMethod::Private);
    const QMetaMethod close = meta->method(meta->methodOffset() + 2);
    // closeEvent appears in the meta-object because it is declared as a private slot, not merely
    // as an override.
    QCOMPARE(close.methodSignature(), QByteArray("closeEvent(QCloseEvent*)"));
    QCOMPARE(close.methodType(), QMetaMethod::Slot);
    QCOMPARE(close.access(), QMetaMethod::Private);
    QCOMPARE(meta->propertyCount(), meta->propertyOffset());
    QCOMPARE(meta->enumeratorCount(), meta->enumeratorOffset());
}

void TestDevWin::appendJoinsChunksAtTheEnd()
{
    dialog->appendText("abc");
    dialog->appendText("de\nf");
    dialog->appendText(" g ");
    QCOMPARE(output()->toPlainText(), QStringLiteral("abcde\nf g "));
    // After each append the cursor sits at the end, here position 10 for "abcde\nf g ".
    QCOMPARE(output()->textCursor().position(), output()->toPlainText().size());
}

void TestDevWin::appendDropsSelectionAndIgnoresClickedPlace()
{
    dialog->appendText("first line\nsecond");

    QTextCursor selection = output()->textCursor();
    selection.setPosition(2);
    // Selects "rst li", positions 2 to 8, to show that a selection is neither replaced nor
    // extended by the next chunk.
    selection.setPosition(8, QTextCursor::KeepAnchor);
    output()->setTextCursor(selection);
    QVERIFY(output()->textCursor().hasSelection());

    dialog->appendText("|A");
    QCOMPARE(output()->toPlainText(), QStringLiteral("first line\nsecond|A"));
    QVERIFY(!output()->textCursor().hasSelection());
    QCOMPARE(output()->textCursor().position(), output()->toPlainText().size());

    // A click puts the cursor at the start; the next chunk still goes last.
    QTextCursor atStart = output()->textCursor();
    atStart.setPosition(0);
    output()->setTextCursor(atStart);
    dialog->appendText("|B");
    QCOMPARE(output()->toPlainText(), QStringLiteral("first line\nsecond|A|B"));
}

void TestDevWin::emptyChunkLeavesCursorAtEnd()
{
    dialog->appendText("xyz");
    QTextCursor atStart = output()->textCursor();
    atStart.setPosition(1);
    output()->setTextCursor(atStart);

    // A null chunk changes no text but still moves the cursor from 1 to the end, 3.
    dialog->appendText(QString());
    QCOMPARE(output()->toPlainText(), QStringLiteral("xyz"));
    QCOMPARE(output()->textCursor().position(), 3);
}

void TestDevWin::clearEmptiesOutput()
{
    dialog->appendText("old\nlines\n");
    // Clicking the button runs on_btnClear_clicked, which the form connects by name.
    QTest::mouseClick(clearButton(), Qt::LeftButton);
    QVERIFY(output()->toPlainText().isEmpty());

    dialog->appendText("new");
    QCOMPARE(output()->toPlainText(), QStringLiteral("new"));
    // One block means the trailing newline of the old text left no empty block behind.
    QCOMPARE(output()->document()->blockCount(), 1);
}

void TestDevWin::outputIsSelectableButNotEditable()
{
    // 3 is TextSelectableByMouse (1) plus TextSelectableByKeyboard (2), with no editing flag.
    QCOMPARE(int(output()->textInteractionFlags()), 3);
    dialog->appendText("keep");
    showAndActivate();
    output()->setFocus();
    QTest::keyClicks(output(), "typed");
    // Neither the typed letters nor Backspace change the text.
    QTest::keyClick(output(), Qt::Key_Backspace);
    QCOMPARE(output()->toPlainText(), QStringLiteral("keep"));

    output()->selectAll();
    QCOMPARE(output()->textCursor().selectedText(), QStringLiteral("keep"));
}

void TestDevWin::enterPressesClear()
{
    dialog->appendText("to be cleared");
    showAndActivate();
    QVERIFY(clearButton()->isDefault());

    output()->setFocus();
    // The read-only output does not use Return, so the key reaches the dialog, which clicks its
    // default button.
    QTest::keyClick(output(), Qt::Key_Return);
    QVERIFY(output()->toPlainText().isEmpty());
    // Clearing leaves the dialog open; Return neither accepts nor rejects it.
    QVERIFY(dialog->isVisible());
}

void TestDevWin::closingEmitsCloseWindowOnce()
{
    QSignalSpy closed(dialog, &DevWin::closeWindow);
    QSignalSpy rejected(dialog, &QDialog::rejected);
    showAndActivate();

    // close() returns true only when the close event was accepted.
    QVERIFY(dialog->close());
    QCOMPARE(closed.count(), 1);
    QVERIFY(!dialog->isVisible());
    // The close does not pass through reject().
    QCOMPARE(rejected.count(), 0);
}

void TestDevWin::escapeHidesWithoutCloseWindow()
{
    QSignalSpy closed(dialog, &DevWin::closeWindow);
    QSignalSpy rejected(dialog, &QDialog::rejected);
    dialog->appendText("stays");
    showAndActivate();

    // QDialog handles Escape through reject(), which hides the dialog without a close event, so
    // closeEvent never emits closeWindow.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(closed.count(), 0);
    QCOMPARE(rejected.count(), 1);
    // Hiding keeps the widgets, so the output is still there for the next show.
    QCOMPARE(output()->toPlainText(), QStringLiteral("stays"));
}

void TestDevWin::languageChangeRetranslates()
{
    dialog->appendText("text survives");
    QEvent change(QEvent::LanguageChange);
    // With no translator installed, retranslation gives back the source strings.
    QApplication::sendEvent(dialog, &change);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(clearButton()->text(), QStringLiteral("clear"));

    // Installing a translator posts the change to every window.
    TableTranslator translator;
    // Keys follow the format of translate(): context, a bar, source text.
    translator.table.insert("DevWin|clear", "leeren");
    translator.table.insert("DevWin|Dialog", "Ausgabe");
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // Delivers the posted change now rather than waiting for an event loop.
    QCoreApplication::sendPostedEvents(dialog, QEvent::LanguageChange);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Ausgabe"));
    QCOMPARE(clearButton()->text(), QStringLiteral("leeren"));
    QVERIFY(translator.requests.contains("DevWin|Dialog"));
    QVERIFY(translator.requests.contains("DevWin|clear"));
    QCOMPARE(output()->toPlainText(), QStringLiteral("text survives"));

    QCoreApplication::removeTranslator(&translator);
    // Removing the translator posts another change, and nothing answers any longer, so the texts
    // return to their source strings.
    QCoreApplication::sendPostedEvents(dialog, QEvent::LanguageChange);
    QCOMPARE(clearButton()->text(), QStringLiteral("clear"));
}

// QTEST_MAIN creates a QApplication, which the widgets need.
QTEST_MAIN(TestDevWin)
#include "test_devwin.moc"
