// Window state rules: what a refresh enables, shows, captions and colours,
// which edits mark the prepared packets as stale, and the hardware list.
#include "hardwaretable.h"
#include "mainwintesting.h"
#include "serialclient.h"
#include "zavoltupdate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

namespace {

// Everything that belongs only to the other methods, the skip list, the
// timeouts and the developer dialog.
const char *const lockedWidgetNames[] = {
        "rbUDPBroadcast",
        "edtIP",
        "numUDPPort",
        "labIP",
        "labUDPPort",
        "rbCOMBroadcast",
        "btnDev",
        "grpSender",
        "numPacket0Timeout",
        "numInitTimeout",
        "numEnterTimeout",
        "numPacketTimeout",
        "labPacket0Timeout",
        "labInitTimeout",
        "labEnterTimeout",
        "labPacketTimeout",
        "labPacket0TimeoutMS",
        "labInitTimeoutMS",
        "labEnterTimeoutMS",
        "labPacketTimeoutMS",
        "edtDoNotSendPacket",
        "labDoNotSendPacket",
        "chkDoNotSendPacket",
        "numPacketRepeatCount",
        "numPacketRepeatTimeout",
        "labPacketRepeatCount",
        "labPacketRepeatTimeout",
        "labPacketRepeatTimeoutMS",
};

// Undoes the lock-down, as if nothing had ever refreshed, so that a check
// afterwards sees what the last refresh did.
void unlock(const MainWin &window)
{
    // Each locked widget is enabled and shown here, so a later isLockedDown can only pass if a
    // refresh disables and hides it again.
    for (const char *name : lockedWidgetNames) {
        child(window, name)->setEnabled(true);
        child(window, name)->show();
    }
    // These two are reset apart from the list because isLockedDown expects them disabled but still
    // visible; only their enabled flag needs undoing, since nothing here hides them.
    child(window, "rbCOMDirect")->setEnabled(true);
    child(window, "numBaudRate")->setEnabled(true);
}

// What a refresh never touches: these keep the enabled and visible state
// that the form gave them.
const char *const untouchedWidgetNames[] = {
        "edtFile1",      "edtFile2",        "btnSelectDATFile", "btnSelectBINFile",
        "numRounds",     "edtSoftwareTo",   "cmbHardware",      "chkFreshHardware",
        "rbAnySoftware", "rbFreshSoftware", "rbTargetAll",      "rbTargetDedicated",
        "progBar",
};

// Passes only when the direct serial method is checked, the direct button and baud rate are
// disabled but visible, and every locked name is disabled and hidden; the first widget that fails
// is named through qWarning, so a failed QVERIFY points at it.
bool isLockedDown(const MainWin &window)
{
    // A refresh has to force the direct method whatever was checked before, including the "none"
    // case where all three method buttons were unchecked.
    if (!child<QRadioButton>(window, "rbCOMDirect")->isChecked()) {
        qWarning("rbCOMDirect is not checked");
        return false;
    }
    // The forced method and its baud rate stay on screen so the operator can see them, but neither
    // may be changed.
    for (const char *name : {"rbCOMDirect", "numBaudRate"}) {
        if (ownEnabled(child(window, name)) || child(window, name)->isHidden()) {
            qWarning("%s is enabled or hidden", name);
            return false;
        }
    }
    for (const char *name : lockedWidgetNames) {
        if (ownEnabled(child(window, name)) || !child(window, name)->isHidden()) {
            qWarning("%s is enabled or shown", name);
            return false;
        }
    }
    return true;
}

// Passes only while every locked name is still enabled and shown, that is, while no refresh has
// run since unlock; it is silent because marking uses it to prove that no refresh happened. It
// does not look at rbCOMDirect or numBaudRate.
bool isUnlocked(const MainWin &window)
{
    for (const char *name : lockedWidgetNames) {
        if (!ownEnabled(child(window, name)) || child(window, name)->isHidden())
            return false;
    }
    return true;
}

// The method is either the object name of one method button or "none"; for a name, checking one
// auto-exclusive button unchecks the other two by itself.
void checkMethod(const MainWin &window, const QString &method)
{
    if (method == QLatin1String("none")) {
        // Method buttons exclude each other; to uncheck all of them the
        // exclusion has to be lifted for a moment.
        for (const char *name : {"rbUDPBroadcast", "rbCOMBroadcast", "rbCOMDirect"}) {
            auto *button = child<QRadioButton>(window, name);
            // While exclusion is on, Qt ignores setChecked(false) on the checked button of the
            // group; it is switched back on at once so the rest of the test sees normal buttons.
            button->setAutoExclusive(false);
            button->setChecked(false);
            button->setAutoExclusive(true);
        }
        return;
    }
    // The temporary QByteArray from toLatin1 lives until the end of this statement, long enough
    // for child to read the name.
    child<QRadioButton>(window, method.toLatin1().constData())->setChecked(true);
}

} // namespace

// Each slot with a _data partner is run once per row that the partner adds, and the row's values
// are read back with QFETCH; the slots without a partner run once.
class TestMainWinState : public QObject
{
    Q_OBJECT

private slots:
    void refreshByMethodAndState_data();
    void refreshByMethodAndState();
    void prepareColourFollowsSettingsChanged_data();
    void prepareColourFollowsSettingsChanged();
    void dedicatedSenderAndTarget_data();
    void dedicatedSenderAndTarget();
    void fieldsAndWarnings_data();
    void fieldsAndWarnings();
    void marking_data();
    void marking();
    void softwareBoxesExcludeEachOther_data();
    void softwareBoxesExcludeEachOther();
    void uncheckingFromCodeMarksNothing();
    void hardwareChoiceFillsField();
    void hardwareChoiceIgnoredWhileNotReady();
    void hardwareEntryWithoutRowChangesNothing();
};

// The loops build the full product, 4 methods × 2 × 2 × 2 = 32 rows; each flag adds a suffix only
// when true, so "none" with all flags false is named just "none" and another row is "rbCOMDirect,
// client, running".
void TestMainWinState::refreshByMethodAndState_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("withClient");
    QTest::addColumn<bool>("withEngine");
    QTest::addColumn<bool>("running");

    for (const char *method : {"rbUDPBroadcast", "rbCOMBroadcast", "rbCOMDirect", "none"}) {
        for (const bool withClient : {false, true}) {
            for (const bool withEngine : {false, true}) {
                for (const bool running : {false, true}) {
                    QTest::addRow("%s%s%s%s", method, withClient ? ", client" : "",
                                  withEngine ? ", engine" : "", running ? ", running" : "")
                            << QString::fromLatin1(method) << withClient << withEngine << running;
                }
            }
        }
    }
}

void TestMainWinState::refreshByMethodAndState()
{
    QFETCH(QString, method);
    QFETCH(bool, withClient);
    QFETCH(bool, withEngine);
    QFETCH(bool, running);

    MainWin window;
    MainWinTestAccess access(window);
    // The window owns what it holds and releases it when it goes.
    if (withClient)
        access.comClient() = new VXQtLibCore::ASyncSerialClient(nullptr);
    if (withEngine)
        access.updateEngine() = new ZavoltUpdate(1, 1, nullptr);
    // The running flag is set independently of the engine, so some rows are running with no engine
    // at all.
    access.updateRunning() = running;

    // The method is set first and unlock comes after it, so any refresh that setting the method
    // may cause is undone and the lock-down checked below can only come from the explicit
    // updateUi.
    checkMethod(window, method);
    unlock(window);
    access.updateUi();

    // Lock-down holds in all 32 rows: no method, client, engine or running flag brings the locked
    // widgets back.
    QVERIFY(isLockedDown(window));

    // Of the method column only the port list survives the lock-down.
    const bool serialMethod
            = method == QLatin1String("rbCOMBroadcast") || method == QLatin1String("rbCOMDirect");
    QCOMPARE(ownEnabled(child(window, "cmbCOMPorts")), serialMethod);
    QCOMPARE(ownEnabled(child(window, "btnRefreshCOMPorts")), serialMethod);
    // isEnabled is the effective state, so with a client the port list must be unusable even in
    // the serial rows where its own flag is on.
    QCOMPARE(child(window, "cmbCOMPorts")->isEnabled(), serialMethod && !withClient);

    auto *connectButton = child<QPushButton>(window, "btnConnect");
    // Caption and colour follow the client alone; neither the engine nor the running flag changes
    // them.
    QCOMPARE(connectButton->text(),
             withClient ? QStringLiteral("disconnect device") : QStringLiteral("connect device"));
    QCOMPARE(connectButton->styleSheet(), withClient ? greenStyle : redStyle);
    // The connect button is usable in every row, so a connected device can always be disconnected.
    QVERIFY(connectButton->isEnabled());
    // While a client exists the connection group and both loading buttons are off, while both
    // saving buttons stay on in every row.
    QCOMPARE(ownEnabled(child(window, "grpConnection")), !withClient);
    QCOMPARE(ownEnabled(child(window, "btnLoadDefaults")), !withClient);
    QCOMPARE(ownEnabled(child(window, "btnLoadFromFile")), !withClient);
    QVERIFY(ownEnabled(child(window, "btnSaveDefaults")));
    QVERIFY(ownEnabled(child(window, "btnSaveToFile")));

    auto *prepareButton = child<QPushButton>(window, "btnPrepare");
    // The caption follows the engine alone, and the button stays enabled so packets can be
    // prepared again.
    QCOMPARE(prepareButton->text(),
             withEngine ? QStringLiteral("packets prepared") : QStringLiteral("prepare packets"));
    QVERIFY(prepareButton->isEnabled());
    // The build-package button's own flag follows the engine, yet it stays hidden in every row.
    QCOMPARE(ownEnabled(child(window, "btnBuildPackage")), withEngine);
    QVERIFY(child(window, "btnBuildPackage")->isHidden());

    auto *startButton = child<QPushButton>(window, "btnStartStop");
    // The caption follows the running flag alone: a row that is running without a client still
    // reads "stop update process", but the button is then disabled, since it needs both a client
    // and an engine.
    QCOMPARE(startButton->text(),
             running ? QStringLiteral("stop update process")
                     : QStringLiteral("start update process"));
    QCOMPARE(ownEnabled(startButton), withClient && withEngine);

    // These widgets must come out of every row enabled and shown, whatever the method, client,
    // engine or running flag.
    for (const char *name : untouchedWidgetNames) {
        QVERIFY2(ownEnabled(child(window, name)), name);
        QVERIFY2(!child(window, name)->isHidden(), name);
    }
}

// The four rows cover every pair of engine and changed flag.
void TestMainWinState::prepareColourFollowsSettingsChanged_data()
{
    QTest::addColumn<bool>("withEngine");
    QTest::addColumn<bool>("changed");

    QTest::newRow("nothing prepared") << false << false;
    QTest::newRow("nothing prepared, changed") << false << true;
    QTest::newRow("prepared") << true << false;
    QTest::newRow("prepared, changed") << true << true;
}

void TestMainWinState::prepareColourFollowsSettingsChanged()
{
    QFETCH(bool, withEngine);
    QFETCH(bool, changed);

    MainWin window;
    MainWinTestAccess access(window);
    if (withEngine)
        access.updateEngine() = new ZavoltUpdate(1, 1, nullptr);
    // A client is always present, so the start button, which needs both a client and an engine,
    // varies here only with withEngine.
    access.comClient() = new VXQtLibCore::ASyncSerialClient(nullptr);
    access.settingsChanged() = changed;
    access.updateUi();

    // The colour follows the changed flag alone: with nothing prepared and nothing changed the
    // button is still green.
    QCOMPARE(child<QPushButton>(window, "btnPrepare")->styleSheet(),
             changed ? redStyle : greenStyle);
    // Stale packets still leave the start button to the start action.
    QCOMPARE(ownEnabled(child(window, "btnStartStop")), withEngine);
}

// An empty name means that group is left as the form made it; the "nothing checked" row expects
// both serial fields off.
void TestMainWinState::dedicatedSenderAndTarget_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("target");

    QTest::newRow("nothing checked") << QString() << QString();
    QTest::newRow("dedicated sender, all targets") << "rbRecDedicated"
                                                   << "rbTargetAll";
    QTest::newRow("all senders, dedicated target") << "rbRecAll"
                                                   << "rbTargetDedicated";
    QTest::newRow("both dedicated") << "rbRecDedicated"
                                    << "rbTargetDedicated";
}

void TestMainWinState::dedicatedSenderAndTarget()
{
    QFETCH(QString, sender);
    QFETCH(QString, target);

    MainWin window;
    MainWinTestAccess access(window);
    for (const QString &name : {sender, target}) {
        // Empty names are skipped, so the first row refreshes with neither group touched.
        if (!name.isEmpty())
            child<QRadioButton>(window, name.toLatin1().constData())->setChecked(true);
    }
    access.updateUi();

    // The sender's spin box and text label follow the dedicated choice, and labRecSerial is shown
    // only then; any other sender, or none, turns all three off.
    const bool dedicatedSender = sender == QLatin1String("rbRecDedicated");
    QCOMPARE(ownEnabled(child(window, "numRecSerial")), dedicatedSender);
    QCOMPARE(child(window, "labRecSerial")->isHidden(), !dedicatedSender);
    QCOMPARE(ownEnabled(child(window, "labRecSerialText")), dedicatedSender);

    // The target side mirrors the sender side with its own three widgets.
    const bool dedicatedTarget = target == QLatin1String("rbTargetDedicated");
    QCOMPARE(ownEnabled(child(window, "numTargetSerial")), dedicatedTarget);
    QCOMPARE(child(window, "labTargetSerial")->isHidden(), !dedicatedTarget);
    QCOMPARE(ownEnabled(child(window, "numTargetSerialText")), dedicatedTarget);
}

void TestMainWinState::fieldsAndWarnings_data()
{
    QTest::addColumn<QString>("hardware");
    QTest::addColumn<bool>("freshHardware");
    QTest::addColumn<QString>("softwareFrom");
    QTest::addColumn<bool>("anySoftware");
    QTest::addColumn<bool>("freshSoftware");
    // Expected: hardware field, software-from field, then the four warnings
    // no hardware, fresh hardware, any software, fresh software.
    QTest::addColumn<bool>("hardwareEnabled");
    QTest::addColumn<bool>("softwareFromEnabled");
    QTest::addColumn<QString>("warnings");

    // Asterisk texts probe the any-software warning: exactly 16 asterisks shows it, while 15
    // asterisks, or 15 plus a letter, show nothing.
    const QString asterisks16(16, QLatin1Char('*'));
    const QString asterisks15(15, QLatin1Char('*'));

    // Each warning string has one position per label, a dash for hidden; "N---" means only the
    // no-hardware warning is shown.
    QTest::newRow("nothing set") << "" << false << "" << false << false << true << true << "N---";
    QTest::newRow("hardware given")
            << "310.100" << false << "fw1.0" << false << false << true << true << "----";
    // Fresh hardware disables the hardware field and shows H instead of N even with an empty
    // field; the next row shows that text in the field does not change this.
    QTest::newRow("fresh hardware")
            << "" << true << "" << false << false << false << true << "-H--";
    QTest::newRow("fresh hardware over text")
            << "310.100" << true << "" << false << false << false << true << "-H--";
    QTest::newRow("16 asterisks") << "310.100" << false << asterisks16 << false << false << true
                                  << true << "--A-";
    QTest::newRow("15 asterisks") << "310.100" << false << asterisks15 << false << false << true
                                  << true << "----";
    QTest::newRow("asterisks and a letter") << "310.100" << false << asterisks15 + QLatin1Char('x')
                                            << false << false << true << true << "----";
    // Either software box disables the software-from field, whatever text it holds.
    QTest::newRow("any software") << "310.100" << false << "fw1.0" << true << false << true << false
                                  << "--A-";
    QTest::newRow("fresh software")
            << "310.100" << false << "fw1.0" << false << true << true << false << "---F";
    // Fresh software wins over 16 asterisks: only F is shown and A stays hidden.
    QTest::newRow("fresh software hides 16 asterisks")
            << "310.100" << false << asterisks16 << false << true << true << false << "---F";
}

void TestMainWinState::fieldsAndWarnings()
{
    QFETCH(QString, hardware);
    QFETCH(bool, freshHardware);
    QFETCH(QString, softwareFrom);
    QFETCH(bool, anySoftware);
    QFETCH(bool, freshSoftware);
    QFETCH(bool, hardwareEnabled);
    QFETCH(bool, softwareFromEnabled);
    QFETCH(QString, warnings);

    MainWin window;
    MainWinTestAccess access(window);
    child<QLineEdit>(window, "edtHardware")->setText(hardware);
    child<QCheckBox>(window, "chkFreshHardware")->setChecked(freshHardware);
    child<QLineEdit>(window, "edtSoftwareFrom")->setText(softwareFrom);
    child<QCheckBox>(window, "rbAnySoftware")->setChecked(anySoftware);
    child<QCheckBox>(window, "rbFreshSoftware")->setChecked(freshSoftware);
    access.updateUi();

    QCOMPARE(ownEnabled(child(window, "edtHardware")), hardwareEnabled);
    QCOMPARE(ownEnabled(child(window, "edtSoftwareFrom")), softwareFromEnabled);

    // The four labels are collected in the column's order so that one QCOMPARE shows all of them
    // when they differ.
    QString shown;
    shown += child(window, "labNoHardware")->isHidden() ? '-' : 'N';
    shown += child(window, "labFreshHardware")->isHidden() ? '-' : 'H';
    shown += child(window, "labAnySoftware")->isHidden() ? '-' : 'A';
    shown += child(window, "labFreshSoftware")->isHidden() ? '-' : 'F';
    QCOMPARE(shown, warnings);

    // The refresh leaves the check boxes to the operator.
    QVERIFY(ownEnabled(child(window, "chkFreshHardware")));
    QVERIFY(ownEnabled(child(window, "rbAnySoftware")));
    QVERIFY(ownEnabled(child(window, "rbFreshSoftware")));
}

void TestMainWinState::marking_data()
{
    // How the widget is made to send its signal: "click" and
    // "editingFinished" emit that signal (several of the widgets are
    // disabled, so the operator could not click them), "setValue",
    // "setText" and "toggle" change the value from code.
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("action");
    // marks is the expected settingsChanged flag and the prepare colour; refreshes says whether a
    // refresh has to have run, checked through the lock-down.
    QTest::addColumn<bool>("marks");
    QTest::addColumn<bool>("refreshes");

    // The same widget appears with a code action and an operator signal: setText and toggle
    // refresh without marking, while editingFinished and clicked mark. The spin boxes mark even
    // from setValue.
    const struct
    {
        const char *widget;
        const char *action;
        bool marks;
        bool refreshes;
    } cases[] = {
            {"rbUDPBroadcast", "click", false, true},
            {"rbCOMBroadcast", "click", false, true},
            {"rbCOMDirect", "click", false, true},
            {"rbRecAll", "click", true, true},
            {"rbRecDedicated", "click", true, true},
            {"rbTargetAll", "click", true, true},
            {"rbTargetDedicated", "click", true, true},
            {"edtFile1", "editingFinished", true, true},
            {"edtFile2", "editingFinished", true, true},
            {"edtHardware", "setText", false, true},
            {"edtHardware", "editingFinished", true, true},
            {"edtSoftwareFrom", "setText", false, true},
            {"edtSoftwareFrom", "editingFinished", true, true},
            {"edtSoftwareTo", "editingFinished", true, true},
            {"chkFreshHardware", "toggle", false, true},
            {"chkFreshHardware", "click", true, true},
            {"rbAnySoftware", "toggle", false, true},
            {"rbAnySoftware", "click", true, true},
            {"rbFreshSoftware", "toggle", false, true},
            {"rbFreshSoftware", "click", true, true},
            {"numEnterTimeout", "setValue", true, true},
            {"numInitTimeout", "setValue", true, true},
            {"numPacket0Timeout", "setValue", true, true},
            {"numPacketTimeout", "setValue", true, true},
            {"numRounds", "setValue", true, true},
            {"numPacketRepeatCount", "setValue", true, true},
            {"numPacketRepeatTimeout", "setValue", true, true},
            // Connection fields and the skip list are read when needed; they
            // have no slots at all.
            {"edtIP", "setText", false, false},
            {"numUDPPort", "setValue", false, false},
            {"numBaudRate", "setValue", false, false},
            {"edtDoNotSendPacket", "setText", false, false},
            {"chkDoNotSendPacket", "toggle", false, false},
    };
    // Rows are named widget then action, for example "edtHardware setText", which keeps the two
    // rows of one widget apart.
    for (const auto &c : cases) {
        QTest::addRow("%s %s", c.widget, c.action)
                << QString::fromLatin1(c.widget) << QString::fromLatin1(c.action) << c.marks
                << c.refreshes;
    }
}

void TestMainWinState::marking()
{
    QFETCH(QString, widget);
    QFETCH(QString, action);
    QFETCH(bool, marks);
    QFETCH(bool, refreshes);

    MainWin window;
    MainWinTestAccess access(window);
    // The widgets are of mixed types, so the target is fetched as a QObject and cast in the branch
    // that needs a type.
    QObject *target = child<QObject>(window, widget.toLatin1().constData());
    // unlock comes before the action, so isLockedDown can only pass if the action refreshed, and
    // isUnlocked can only pass if it did not.
    unlock(window);

    if (action == QLatin1String("click")) {
        // invokeMethod emits the named signal directly, even on a disabled widget, and returns
        // false when no such signal exists, which fails the row.
        QVERIFY(QMetaObject::invokeMethod(target, "clicked"));
    } else if (action == QLatin1String("editingFinished")) {
        QVERIFY(QMetaObject::invokeMethod(target, "editingFinished"));
    } else if (action == QLatin1String("setValue")) {
        auto *spinBox = qobject_cast<QSpinBox *>(target);
        // Adding one makes the new value differ from the current one; QSpinBox emits valueChanged
        // only when the value changes.
        spinBox->setValue(spinBox->value() + 1);
    } else if (action == QLatin1String("setText")) {
        auto *lineEdit = qobject_cast<QLineEdit *>(target);
        // Appending a character changes the text from code, which emits textChanged but not
        // editingFinished.
        lineEdit->setText(lineEdit->text() + QLatin1Char('1'));
    } else {
        // The remaining action is "toggle", used here only for check boxes.
        auto *checkBox = qobject_cast<QCheckBox *>(target);
        checkBox->setChecked(!checkBox->isChecked());
    }

    // A freshly built window is unmarked, since the rows that do not mark expect false; the
    // prepare colour is red exactly when the flag is set.
    QCOMPARE(access.settingsChanged(), marks);
    QCOMPARE(child<QPushButton>(window, "btnPrepare")->styleSheet(), marks ? redStyle : greenStyle);
    if (refreshes)
        QVERIFY(isLockedDown(window));
    else
        QVERIFY(isUnlocked(window));
}

// Both orders are run, so the exclusion is shown to work in both directions.
void TestMainWinState::softwareBoxesExcludeEachOther_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    QTest::newRow("any, then fresh") << "rbAnySoftware"
                                     << "rbFreshSoftware";
    QTest::newRow("fresh, then any") << "rbFreshSoftware"
                                     << "rbAnySoftware";
}

void TestMainWinState::softwareBoxesExcludeEachOther()
{
    QFETCH(QString, first);
    QFETCH(QString, second);

    MainWin window;
    MainWinTestAccess access(window);
    auto *firstBox = child<QCheckBox>(window, first.toLatin1().constData());
    auto *secondBox = child<QCheckBox>(window, second.toLatin1().constData());

    // click emits clicked as an operator's click would, which is what marks.
    firstBox->click();
    QVERIFY(firstBox->isChecked());
    QVERIFY(access.settingsChanged());

    // The flag is cleared so that marking by the second click is proven on its own.
    access.settingsChanged() = false;
    secondBox->click();
    QVERIFY(secondBox->isChecked());
    QVERIFY(!firstBox->isChecked());
    QVERIFY(access.settingsChanged());
    // With either box checked the software-from field is off.
    QVERIFY(!ownEnabled(child(window, "edtSoftwareFrom")));

    // Only unchecking the checked box leaves both unchecked.
    secondBox->click();
    QVERIFY(!secondBox->isChecked());
    QVERIFY(!firstBox->isChecked());
    // With both boxes unchecked the field is back on and both software warnings are hidden.
    QVERIFY(ownEnabled(child(window, "edtSoftwareFrom")));
    QVERIFY(child(window, "labAnySoftware")->isHidden());
    QVERIFY(child(window, "labFreshSoftware")->isHidden());
}

// Changing the boxes from code still makes them exclude each other and still refreshes the
// warnings, but marks nothing.
void TestMainWinState::uncheckingFromCodeMarksNothing()
{
    MainWin window;
    MainWinTestAccess access(window);
    auto *freshSoftware = child<QCheckBox>(window, "rbFreshSoftware");
    auto *anySoftware = child<QCheckBox>(window, "rbAnySoftware");

    freshSoftware->setChecked(true);
    // The fresh-software warning already shows after a change made from code, so a refresh ran.
    QVERIFY(!child(window, "labFreshSoftware")->isHidden());
    anySoftware->setChecked(true);

    QVERIFY(!freshSoftware->isChecked());
    QVERIFY(!access.settingsChanged());
    QVERIFY(child(window, "labFreshSoftware")->isHidden());
    QVERIFY(!child(window, "labAnySoftware")->isHidden());
}

// Every row from 1 on is chosen in turn; row 0 is the empty choice, which is tried last, and each
// combo row i matches hardwareTable[i].
void TestMainWinState::hardwareChoiceFillsField()
{
    MainWin window;
    MainWinTestAccess access(window);
    auto *hardware = child<QComboBox>(window, "cmbHardware");
    auto *field = child<QLineEdit>(window, "edtHardware");
    auto *freshHardware = child<QCheckBox>(window, "chkFreshHardware");
    auto *prepareButton = child<QPushButton>(window, "btnPrepare");

    for (int i = 1; i < hardware->count(); ++i) {
        // Fresh hardware is checked again before each choice, so every choice is shown to clear
        // it.
        freshHardware->setChecked(true);
        hardware->setCurrentIndex(i);

        // The identifier is the last part of the entry's text.
        const QString entryId = hardware->itemText(i).section(QStringLiteral(" -> "), -1);
        QCOMPARE(field->text(), entryId);
        QCOMPARE(field->text(), QString::fromLatin1(hardwareTable[i].hardwareId));
        QVERIFY(!freshHardware->isChecked());
        QVERIFY(ownEnabled(field));
        QVERIFY(child(window, "labNoHardware")->isHidden());
        QVERIFY(child(window, "labFreshHardware")->isHidden());
        // A choice alone does not make the prepared packets stale.
        QVERIFY(!access.settingsChanged());
        QCOMPARE(prepareButton->styleSheet(), greenStyle);
    }

    // Choosing row 0 empties the field, shows the no-hardware warning and performs a full refresh,
    // lock-down included.
    hardware->setCurrentIndex(0);
    QVERIFY(field->text().isEmpty());
    QVERIFY(!child(window, "labNoHardware")->isHidden());
    QVERIFY(isLockedDown(window));
}

// With guiReady cleared, choosing a hardware row neither fills the field nor clears fresh
// hardware.
void TestMainWinState::hardwareChoiceIgnoredWhileNotReady()
{
    MainWin window;
    MainWinTestAccess access(window);
    auto *freshHardware = child<QCheckBox>(window, "chkFreshHardware");
    freshHardware->setChecked(true);
    access.guiReady() = false;

    // Any row other than 0 would do here; this one is just a row that has an entry.
    child<QComboBox>(window, "cmbHardware")->setCurrentIndex(3);

    QVERIFY(child<QLineEdit>(window, "edtHardware")->text().isEmpty());
    QVERIFY(freshHardware->isChecked());
}

// An entry added after the form's own rows has no hardwareTable row behind it, so choosing it
// leaves both the field and the check box as they were.
void TestMainWinState::hardwareEntryWithoutRowChangesNothing()
{
    MainWin window;
    auto *hardware = child<QComboBox>(window, "cmbHardware");
    auto *field = child<QLineEdit>(window, "edtHardware");
    auto *freshHardware = child<QCheckBox>(window, "chkFreshHardware");
    field->setText(QStringLiteral("custom"));
    freshHardware->setChecked(true);

    hardware->addItem(QStringLiteral("no row behind this"));
    hardware->setCurrentIndex(hardware->count() - 1);

    QCOMPARE(field->text(), QStringLiteral("custom"));
    QVERIFY(freshHardware->isChecked());
}

// QTEST_MAIN supplies main; the moc include is needed because a class with Q_OBJECT is declared in
// this .cpp file.
QTEST_MAIN(TestMainWinState)
#include "test_mainwinstate.moc"
