// Window core: construction, the hardware list, the port list, printable
// text, the developer dialog and teardown.
#include "cipherkey.h"
#include "devwin.h"
#include "hardwaretable.h"
#include "mainwintesting.h"
#include "recordingclient.h"
#include "serialclient.h"
#include "zavoltupdate.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Tests the updater's main window through the MainWinTestAccess wrapper and its named child
// widgets. The tests cover the slot table in the meta-object, the state right after construction,
// the hardware combo box built from the hardwareTable, the port list, how received bytes become
// printable text, the life of the developer dialog, and what closing or destroying the window
// releases. Tests that need a window build their own, so no window state carries over between
// them. Two globals are shared: the warning list, which is cleared before use, and the cipher key,
// which the last test sets and clears.
int hardwareRowCount()
{
    int count = 0;
    // Counts rows up to the first null articleNumber, not counting that terminator row. Row 0 has
    // an empty but non-null articleNumber, so it is counted: with the terminator at index 46 the
    // result is 46, the blank row included.
    while (hardwareTable[count].articleNumber)
        ++count;
    return count;
}

QString outputOf(const DevWin *dialog)
{
    // Reads the dialog's edtOutput text, which is where ComDataReceived appends what arrives while
    // the dialog exists.
    return child<QPlainTextEdit>(*dialog, "edtOutput")->toPlainText();
}

void runDeferredDeletes()
{
    // Runs pending deleteLater requests now, because the tests have no running event loop; until
    // then a QPointer to a closed dialog still holds it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// QtTest runs each private slot as one test, in declaration order; printableText_data supplies the
// rows for printableText through the _data suffix.
class TestMainWin : public QObject
{
    Q_OBJECT

private slots:
    void slotTable();
    void formConnectsEverySlot();
    void stateAfterConstruction();
    void languageChangeKeepsTexts();
    void hardwareTableRows();
    void hardwareEntries();
    void portNamesSorted();
    void refreshButtonRelistsPorts();
    void printableText_data();
    void printableText();
    void printableTextOfNoBytesIsNull();
    void devButtonOpensAndCloses();
    void escapeHidesDialogUntilNextPress();
    void dataWithoutDialogIsDropped();
    void closingWindowReleasesOnlyDialog();
    void closingWindowWithDialogEndsEventLoop();
    void destroyingWindowClosesDialog();
    void destructorReleasesClientAndEngine();
    void destroyingWindowDuringRunSendsNothingMore();
};

void TestMainWin::slotTable()
{
    // The index of each slot is its place in the class's meta-object.
    const QStringList expected = {
            "on_btnStartStop_clicked()",
            "on_btnSelectDATFile_clicked()",
            "on_btnSelectBINFile_clicked()",
            "on_rbUDPBroadcast_clicked()",
            "on_btnRefreshCOMPorts_clicked()",
            "setProgress(int)",
            "configureProgress(int)",
            "updateFinished()",
            "on_btnPrepare_clicked()",
            "ComDataReceived(QByteArray,ComClient*)",
            "CloseDevWin()",
            "on_btnDev_clicked()",
            "on_btnConnect_clicked()",
            "on_rbCOMDirect_clicked()",
            "on_rbCOMBroadcast_clicked()",
            "closeEvent(QCloseEvent*)",
            "on_btnBuildPackage_clicked()",
            "on_btnSaveDefaults_clicked()",
            "on_cmbHardware_currentTextChanged(QString)",
            "on_edtHardware_textChanged(QString)",
            "on_edtSoftwareFrom_textChanged(QString)",
            "on_chkFreshHardware_stateChanged(int)",
            "on_rbFreshSoftware_stateChanged(int)",
            "on_rbAnySoftware_stateChanged(int)",
            "on_numRecSerial_valueChanged(int)",
            "on_numTargetSerial_valueChanged(int)",
            "on_btnLoadDefaults_clicked()",
            "on_btnSaveToFile_clicked()",
            "on_btnLoadFromFile_clicked()",
            "on_rbRecAll_clicked()",
            "on_rbRecDedicated_clicked()",
            "on_rbTargetAll_clicked()",
            "on_rbTargetDedicated_clicked()",
            "on_edtFile1_editingFinished()",
            "on_edtFile2_editingFinished()",
            "on_numEnterTimeout_valueChanged(int)",
            "on_numInitTimeout_valueChanged(int)",
            "on_numPacket0Timeout_valueChanged(int)",
            "on_numPacketTimeout_valueChanged(int)",
            "on_numRounds_valueChanged(int)",
            "on_edtHardware_editingFinished()",
            "on_chkFreshHardware_clicked()",
            "on_rbFreshSoftware_clicked()",
            "on_rbAnySoftware_clicked()",
            "on_edtSoftwareFrom_editingFinished()",
            "on_edtSoftwareTo_editingFinished()",
            "on_numPacketRepeatCount_valueChanged(int)",
            "on_numPacketRepeatTimeout_valueChanged(int)",
    };
    const QMetaObject &meta = MainWin::staticMetaObject;
    QCOMPARE(meta.className(), "MainWin");
    QCOMPARE(meta.superClass(), &QMainWindow::staticMetaObject);
    // Equal property count and offset means MainWin declares no properties of its own.
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    QStringList actual;
    // Starting at methodOffset skips the methods inherited from QMainWindow. Each remaining method
    // must be a private slot, so any signal or public slot added to MainWin fails here.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
        actual << QString::fromLatin1(method.methodSignature());
    }
    // The lists are compared in order, so reordering, renaming or inserting a slot breaks the
    // comparison.
    QCOMPARE(actual, expected);

    // Parameter names are stored in the meta-object, so renaming a parameter in the declaration
    // changes what these lookups return.
    const auto parameterNames = [](const char *signature) {
        const QMetaObject &meta = MainWin::staticMetaObject;
        return meta.method(meta.indexOfSlot(signature)).parameterNames();
    };
    QCOMPARE(parameterNames("setProgress(int)"), QList<QByteArray>{"packetNumber"});
    QCOMPARE(parameterNames("configureProgress(int)"), QList<QByteArray>{"maxValue"});
    QCOMPARE(parameterNames("ComDataReceived(QByteArray,ComClient*)"),
             QList<QByteArray>({"data", "client"}));
    QCOMPARE(parameterNames("closeEvent(QCloseEvent*)"), QList<QByteArray>{"event"});
}

namespace {
// Filled by collectWarning while a handler is installed; cleared before each use because it
// outlives any one test.
QStringList collectedWarnings;
void collectWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Keeps every message type except debug and info, so warnings and criticals are both
    // collected.
    if (type != QtDebugMsg && type != QtInfoMsg)
        collectedWarnings << message;
}
} // namespace

void TestMainWin::formConnectsEverySlot()
{
    // A slot whose object or signal is missing is only reported, never
    // connected.
    collectedWarnings.clear();
    // The handler is installed only around the window's construction, where the form connects its
    // slots by name.
    const QtMessageHandler previous = qInstallMessageHandler(collectWarning);
    {
        // The inner scope also destroys the window before the previous handler comes back, so its
        // teardown messages are collected too.
        MainWin window;
    }
    qInstallMessageHandler(previous);
    // Only messages containing connectSlotsByName count, so unrelated warnings from construction
    // do not fail the test.
    QCOMPARE(collectedWarnings.filter(QStringLiteral("connectSlotsByName")), QStringList());
}

void TestMainWin::stateAfterConstruction()
{
    MainWin window;
    MainWinTestAccess access(window);

    QCOMPARE(window.windowTitle(), QStringLiteral("zavolt Updater Version 1.0.2 (Build 188)"));
    QVERIFY(access.guiReady());
    QVERIFY(!access.updateRunning());
    QVERIFY(!access.settingsChanged());
    QVERIFY(!access.comClient());
    QVERIFY(!access.updateEngine());
    QVERIFY(!access.devWin());

    auto *hardware = child<QComboBox>(window, "cmbHardware");
    // 46 equals hardwareRowCount, so the blank row 0 is a real entry and is the one selected.
    QCOMPARE(hardware->count(), 46);
    QCOMPARE(hardware->currentIndex(), 0);
    QVERIFY(hardware->currentText().isEmpty());
    QVERIFY(child<QLineEdit>(window, "edtHardware")->text().isEmpty());
    // With the blank entry selected, the no-hardware label stays visible.
    QVERIFY(!child<QLabel>(window, "labNoHardware")->isHidden());

    QVERIFY(child<QLabel>(window, "labRecSerial")->text().isEmpty());
    QVERIFY(child<QLabel>(window, "labTargetSerial")->text().isEmpty());

    QCOMPARE(child<QSpinBox>(window, "numEnterTimeout")->value(), 1000);
    QCOMPARE(child<QSpinBox>(window, "numInitTimeout")->value(), 500);
    QCOMPARE(child<QSpinBox>(window, "numPacket0Timeout")->value(), 160);
    QCOMPARE(child<QSpinBox>(window, "numPacketTimeout")->value(), 80);

    QVERIFY(child<QPushButton>(window, "btnBuildPackage")->isHidden());
    QVERIFY(child<QRadioButton>(window, "rbCOMDirect")->isChecked());

    auto *connectButton = child<QPushButton>(window, "btnConnect");
    QCOMPARE(connectButton->text(), QStringLiteral("connect device"));
    QCOMPARE(connectButton->styleSheet(), redStyle);
    auto *prepareButton = child<QPushButton>(window, "btnPrepare");
    QCOMPARE(prepareButton->text(), QStringLiteral("prepare packets"));
    QCOMPARE(prepareButton->styleSheet(), greenStyle);
    auto *startButton = child<QPushButton>(window, "btnStartStop");
    QCOMPARE(startButton->text(), QStringLiteral("start update process"));
    QVERIFY(!ownEnabled(startButton));

    // The first refresh ran before any method was checked, so the port list
    // waits for the next one.
    auto *ports = child<QComboBox>(window, "cmbCOMPorts");
    auto *refresh = child<QPushButton>(window, "btnRefreshCOMPorts");
    QVERIFY(!ownEnabled(ports));
    QVERIFY(!ownEnabled(refresh));
    // After updateUi applies the state rules with rbCOMDirect checked, the port list and its
    // refresh button become usable.
    access.updateUi();
    QVERIFY(ports->isEnabled());
    QVERIFY(refresh->isEnabled());
}

void TestMainWin::languageChangeKeepsTexts()
{
    // The window never retranslates its form, so the texts that the
    // constructor and the state rules set stay.
    MainWin window;
    QEvent change(QEvent::LanguageChange);
    // The event is sent directly and posted events are then flushed, so anything queued in
    // reaction to the change has run before the texts are checked.
    QApplication::sendEvent(&window, &change);
    QCoreApplication::sendPostedEvents();

    QCOMPARE(window.windowTitle(), QStringLiteral("zavolt Updater Version 1.0.2 (Build 188)"));
    QCOMPARE(child<QPushButton>(window, "btnPrepare")->text(), QStringLiteral("prepare packets"));
    QVERIFY(child<QLabel>(window, "labRecSerial")->text().isEmpty());
}

void TestMainWin::hardwareTableRows()
{
    QCOMPARE(hardwareRowCount(), 46);
    // Row 0 is the blank choice, with empty strings; row 46 is the terminator with null pointers.
    QCOMPARE(hardwareTable[0].articleNumber, "");
    QCOMPARE(hardwareTable[0].displayName, "");
    QCOMPARE(hardwareTable[0].hardwareId, "");
    QVERIFY(!hardwareTable[46].displayName);
    QVERIFY(!hardwareTable[46].hardwareId);

    // Accepts three digits, a dot and three digits, optionally followed by one uppercase letter
    // that may itself be followed by three digits, e.g. 123.456, 123.456A or 123.456A789.
    const QRegularExpression articleForm(QStringLiteral("^\\d{3}\\.\\d{3}([A-Z](\\d{3})?)?$"));
    QSet<QString> articleNumbers;
    for (int i = 1; i < 46; ++i)
        articleNumbers.insert(QString::fromLatin1(hardwareTable[i].articleNumber));
    // 45 rows giving 45 distinct values means no article number appears twice in rows 1 to 45.
    QCOMPARE(articleNumbers.size(), 45);

    for (int i = 1; i < 46; ++i) {
        const HardwareRow &row = hardwareTable[i];
        const QString articleNumber = QString::fromLatin1(row.articleNumber);
        const QString name = QString::fromLatin1(row.displayName);
        const QString id = QString::fromLatin1(row.hardwareId);
        const QByteArray where = "row " + QByteArray::number(i);

        QVERIFY2(articleForm.match(articleNumber).hasMatch(), where);
        QVERIFY2(name.size() >= 16 && name.size() <= 52, where);
        QVERIFY2(articleForm.match(id).hasMatch(), where);
        QVERIFY2(id.size() <= 12, where);
        // Each hardware id must itself be an article number from the table, so every id points at
        // an existing row.
        QVERIFY2(articleNumbers.contains(id), where);
    }
}

void TestMainWin::hardwareEntries()
{
    MainWin window;
    auto *hardware = child<QComboBox>(window, "cmbHardware");
    QCOMPARE(hardware->count(), hardwareRowCount());

    for (int i = 0; i < hardware->count(); ++i) {
        const HardwareRow &row = hardwareTable[i];
        const QByteArray where = "entry " + QByteArray::number(i);
        const QVariant data = hardware->itemData(i, Qt::UserRole);
        QCOMPARE(data.userType(), int(QMetaType::VoidStar));
        // The item data holds the address of the table row itself, so code reading the current
        // item reaches the row through the pointer.
        QVERIFY2(data.value<void *>() == &row, where);

        if (i == 0) {
            QVERIFY(hardware->itemText(i).isEmpty());
            continue;
        }
        // Entry text is built as "article (name) -> id"; row 0 has no text at all.
        const QString expected = QString::fromLatin1(row.articleNumber) + QStringLiteral(" (")
                + QString::fromLatin1(row.displayName) + QStringLiteral(") -> ")
                + QString::fromLatin1(row.hardwareId);
        QCOMPARE(hardware->itemText(i), expected);
    }
}

void TestMainWin::portNamesSorted()
{
    const QStringList sorted = VXQtLibCore::SerialClient::sortedPortNames(
            {QStringLiteral("COM3"), QStringLiteral("COM10"), QStringLiteral("COM1"),
             QStringLiteral("COM2")});
    // Plain string order, not numeric: COM10 sorts between COM1 and COM2.
    QCOMPARE(sorted,
             QStringList({QStringLiteral("COM1"), QStringLiteral("COM10"), QStringLiteral("COM2"),
                          QStringLiteral("COM3")}));
    QVERIFY(VXQtLibCore::SerialClient::sortedPortNames({}).isEmpty());
}

void TestMainWin::refreshButtonRelistsPorts()
{
    MainWin window;
    MainWinTestAccess access(window);
    auto *ports = child<QComboBox>(window, "cmbCOMPorts");
    // A stale entry that is selected shows that a refresh clears the list before relisting instead
    // of appending to it.
    ports->addItem(QStringLiteral("stale port"));
    ports->setCurrentIndex(ports->count() - 1);

    access.on_btnRefreshCOMPorts_clicked();

    const QStringList expected = VXQtLibCore::SerialClient::availablePorts();
    QStringList listed;
    for (int i = 0; i < ports->count(); ++i)
        listed.append(ports->itemText(i));
    QCOMPARE(listed, expected);
    // The first port becomes current, or -1 when no port is available.
    QCOMPARE(ports->currentIndex(), expected.isEmpty() ? -1 : 0);
    // Relisting ports does not mark the settings as changed.
    QVERIFY(!access.settingsChanged());
}

void TestMainWin::printableText_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");

    // fromHex skips the spaces. Tracing 41 00 42 0d 0a ff 7f 09: A is kept, 00 becomes a space, B
    // is kept, CR and LF are kept, ff and 7f each become a space, and tab is kept. Bytes 0x20 to
    // 0x7e plus CR, LF and tab pass; every other byte becomes exactly one space.
    QTest::newRow("mixed") << QByteArray::fromHex("410042 0d0a ff7f09")
                           << QStringLiteral("A B\r\n  \t");
    QTest::newRow("printable range kept") << QByteArray(" ~azAZ09") << QStringLiteral(" ~azAZ09");
    QTest::newRow("other control bytes")
            << QByteArray::fromHex("0108 0b0c 0e1f") << QStringLiteral("      ");
    // No UTF-8 decoding takes place: the two bytes of the sequence give two spaces.
    QTest::newRow("utf-8 sequence, one space per byte")
            << QByteArray("\xc3\xa4x", 3) << QStringLiteral("  x");
    QTest::newRow("high bytes") << QByteArray::fromHex("80a0fe") << QStringLiteral("   ");
}

void TestMainWin::printableText()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, text);
    QCOMPARE(MainWinTestAccess::toPrintableText(data), text);
    // Non-empty input always gives a non-null string, even when every byte is replaced.
    QVERIFY(!MainWinTestAccess::toPrintableText(data).isNull());
}

void TestMainWin::printableTextOfNoBytesIsNull()
{
    // Null and empty byte arrays both give a null QString, not merely an empty one.
    QVERIFY(MainWinTestAccess::toPrintableText(QByteArray()).isNull());
    QVERIFY(MainWinTestAccess::toPrintableText(QByteArray("")).isNull());
}

void TestMainWin::devButtonOpensAndCloses()
{
    MainWin window;
    MainWinTestAccess access(window);

    access.on_btnDev_clicked();
    QPointer<DevWin> dialog = access.devWin();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // The dialog has no parent, so it is a separate top-level window and is not deleted along with
    // MainWin through the object tree.
    QVERIFY(!dialog->parent());
    int destroyed = 0;
    // Counting destroyed signals shows that each press deletes exactly one dialog.
    connect(dialog, &QObject::destroyed, this, [&destroyed] { ++destroyed; });

    // The literal is split so the escape \x01 does not swallow the following c, which would make
    // the single byte 0x1c.
    access.ComDataReceived(QByteArray("ab\x01"
                                      "c",
                                      4));
    access.ComDataReceived(QByteArray("\r\n"));
    // The chunks are appended with no separator: 01 becomes a space, and the CR LF pair shows as a
    // single newline in the read text.
    QCOMPARE(outputOf(dialog), QStringLiteral("ab c\n"));

    // A second press clears the window's pointer at once, while the dialog itself is deleted
    // deferred.
    access.on_btnDev_clicked();
    QVERIFY(!access.devWin());
    runDeferredDeletes();
    QVERIFY(!dialog);
    QCOMPARE(destroyed, 1);

    // A third press creates a fresh dialog, so text from the previous one is not carried over.
    access.on_btnDev_clicked();
    QVERIFY(access.devWin());
    QVERIFY(outputOf(access.devWin()).isEmpty());
}

void TestMainWin::escapeHidesDialogUntilNextPress()
{
    MainWin window;
    MainWinTestAccess access(window);

    access.on_btnDev_clicked();
    QPointer<DevWin> hidden = access.devWin();
    // Escape only hides the dialog; the window keeps its pointer to the same object.
    QTest::keyClick(hidden, Qt::Key_Escape);
    QVERIFY(hidden->isHidden());
    QCOMPARE(access.devWin(), hidden.data());

    // The hidden dialog still collects what arrives.
    access.ComDataReceived(QByteArrayLiteral("still here"));
    QCOMPARE(outputOf(hidden), QStringLiteral("still here"));

    // The next press after hiding closes and deletes the hidden dialog instead of showing it
    // again.
    access.on_btnDev_clicked();
    QVERIFY(!access.devWin());
    runDeferredDeletes();
    QVERIFY(!hidden);
    // No visible DevWin is left anywhere among the top-level widgets.
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<DevWin *>(widget) || !widget->isVisible());

    access.on_btnDev_clicked();
    QVERIFY(access.devWin());
    QVERIFY(access.devWin()->isVisible());
    QVERIFY(outputOf(access.devWin()).isEmpty());
}

void TestMainWin::dataWithoutDialogIsDropped()
{
    MainWin window;
    MainWinTestAccess access(window);

    // Sequence: before arrives with no dialog, during goes into the first dialog, after arrives
    // with none, and the new dialog starts empty. Nothing is buffered between dialogs.
    access.ComDataReceived(QByteArrayLiteral("before"));
    access.on_btnDev_clicked();
    QVERIFY(outputOf(access.devWin()).isEmpty());
    access.ComDataReceived(QByteArrayLiteral("during"));
    access.on_btnDev_clicked();
    access.ComDataReceived(QByteArrayLiteral("after"));
    access.on_btnDev_clicked();
    QVERIFY(outputOf(access.devWin()).isEmpty());
}

void TestMainWin::closingWindowReleasesOnlyDialog()
{
    // Defaults would be saved relative to the working directory.
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());
    const QString previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workDir.path()));
    // The guard restores the directory even when a failed check returns early from the test.
    const auto restoreDir = qScopeGuard([&] { QDir::setCurrent(previousDir); });

    MainWin window;
    MainWinTestAccess access(window);
    window.show();

    access.on_btnDev_clicked();
    QPointer<DevWin> dialog = access.devWin();
    // close returns true, meaning the close event was accepted; it also drops the dialog pointer
    // at once.
    QVERIFY(window.close());
    QVERIFY(!access.devWin());
    runDeferredDeletes();
    QVERIFY(!dialog);

    // A run in progress is left to the destructor; the engine is never
    // started, so nothing is sent.
    auto *client = new RecordingClient;
    auto *engine = new ZavoltUpdate(1, 1, nullptr);
    // The accessors return references, so these assignments set the window's own members.
    access.comClient() = client;
    access.updateEngine() = engine;
    engine->client = client;
    access.updateRunning() = true;

    window.show();
    QVERIFY(window.close());
    // With a run in progress, closing saves no settings, keeps updateRunning set and leaves the
    // engine's client alone; the empty working directory shows that no file was written.
    QVERIFY(!access.settingsChanged());
    QVERIFY(access.updateRunning());
    QCOMPARE(engine->client, static_cast<ComClient *>(client));
    QCOMPARE(QDir(workDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void TestMainWin::closingWindowWithDialogEndsEventLoop()
{
    auto window = std::make_unique<MainWin>();
    MainWinTestAccess access(*window);
    window->show();
    access.on_btnDev_clicked();
    QVERIFY(access.devWin()->isVisible());

    // The close runs from inside exec. exec returns 0 only if the loop ends on its own after the
    // close; the watchdog ends it with 1 after 5000 so a loop still running fails the test instead
    // of hanging.
    QTimer::singleShot(0, window.get(), &QWidget::close);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    watchdog.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
}

void TestMainWin::destroyingWindowClosesDialog()
{
    auto window = std::make_unique<MainWin>();
    MainWinTestAccess access(*window);
    access.on_btnDev_clicked();
    QPointer<DevWin> dialog = access.devWin();
    QVERIFY(dialog->isVisible());

    // Destroying the window hides the dialog at once, but the dialog survives until deferred
    // deletes run.
    window.reset();
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible());
    runDeferredDeletes();
    QVERIFY(!dialog);
}

void TestMainWin::destructorReleasesClientAndEngine()
{
    auto window = std::make_unique<MainWin>();
    MainWinTestAccess access(*window);
    // Both objects are created without a parent, so nothing but an explicit delete frees them.
    // QPointer turns null when they are destroyed.
    QPointer<VXQtLibCore::ComClient> client = new VXQtLibCore::ASyncSerialClient(nullptr);
    QPointer<ZavoltUpdate> engine = new ZavoltUpdate(1, 1, nullptr);
    access.comClient() = client;
    access.updateEngine() = engine;
    engine->client = client;

    // No event loop runs after the window is gone, so both must go at once.
    window.reset();
    QVERIFY(!client);
    QVERIFY(!engine);
}

void TestMainWin::destroyingWindowDuringRunSendsNothingMore()
{
    // Configures a key and IV of the required sizes, filled with fixed bytes, before the engine
    // prepares; it is cleared again at the end.
    QVERIFY(CipherKey::configure(QByteArray(CipherKey::keySize, '\x5a'),
                                 QByteArray(CipherKey::ivSize, '\xa5')));

    // The recorder is declared before the window, so it outlives the engine that the window
    // releases.
    RecordingClient recorder;
    auto window = std::make_unique<MainWin>();
    MainWinTestAccess access(*window);

    auto *engine = new ZavoltUpdate(1, 1, nullptr);
    access.updateEngine() = engine;
    // One block of DAT data and twenty blocks of BIN data.
    engine->setDatData(QByteArray(ZavoltUpdate::blockSize, 'D'));
    engine->setBinData(QByteArray(20 * ZavoltUpdate::blockSize, 'B'));
    // Short timeouts make the engine send again quickly, so transmissions pile up within the wait.
    engine->initPacketTimeout = 10;
    engine->firstPacketTimeout = 10;
    engine->genericPacketTimeout = 10;
    engine->transferRounds = 0;
    QVERIFY(engine->prepare());
    // The client is attached after prepare and before start.
    engine->client = &recorder;
    QVERIFY(engine->start());

    // QTRY_VERIFY processes events until at least two transmissions exist, so the run is surely
    // under way.
    QTRY_VERIFY(recorder.transmissions().size() >= 2);
    window.reset();
    const int sent = recorder.transmissions().size();
    // Waiting 200 processes events, so any timer still pending in the engine would fire; an
    // unchanged count shows that sending stopped with the window.
    QTest::qWait(200);
    QCOMPARE(recorder.transmissions().size(), sent);
    CipherKey::clear();
}

QTEST_MAIN(TestMainWin)
#include "test_mainwin.moc"
