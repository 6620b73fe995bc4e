// The main window's form: every object with its class, parent and place in
// the layouts, the properties the form sets, the focus chain, the texts and
// their translation context, the connection by object name and the folder
// symbol font of the browse buttons, also where the system's font
// configuration maps its family name to another font.
#include "folderfont.h"
#include "ui_mainwin.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMetaEnum>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolBar>
#include <QTranslator>

namespace {

// A window with some of the slots that the form connects by object name;
// each call is recorded.
class FormHost : public QMainWindow
{
    Q_OBJECT

public:
    // Names of the slots in the order they ran. Tests compare the whole list, so a slot that runs
    // twice, runs early or runs out of turn shows up as an extra or misplaced entry.
    QStringList calls;

private slots:
    // Every slot is named on_<object name>_<signal>, the pattern QMetaObject::connectSlotsByName
    // matches. The parameter types must match the signal's for the connection to be made. The
    // recorded string is the object part alone, so each entry names the widget whose signal
    // arrived.
    void on_numEnterTimeout_valueChanged(int) { calls << "numEnterTimeout"; }
    void on_numRecSerial_valueChanged(int) { calls << "numRecSerial"; }
    void on_cmbHardware_currentTextChanged(const QString &) { calls << "cmbHardware"; }
    void on_edtHardware_textChanged(const QString &) { calls << "edtHardware"; }
    void on_edtFile1_editingFinished() { calls << "edtFile1"; }
    // rbAnySoftware is a QCheckBox, as objects_data lists it, so its slot listens to
    // stateChanged(int).
    void on_rbAnySoftware_stateChanged(int) { calls << "rbAnySoftware"; }
    void on_rbRecAll_clicked() { calls << "rbRecAll"; }
    void on_btnPrepare_clicked() { calls << "btnPrepare"; }
};

// Each test makes its own form: the constructor runs setupUi on the window, so every test function
// starts from the form's own values with no state left by another. ui holds plain pointers into
// the widget tree that window owns.
struct Form
{
    // setupUi fills the window with the central widget and its tree, the button groups and the
    // status bar. presetObjectNameIsKept shows that the FormHost slots are connected by this call
    // alone.
    Form() { ui.setupUi(&window); }
    // Finds an object of type T by object name anywhere below the window. findChild searches
    // recursively and yields nullptr when nothing of that type has the name, which callers catch
    // with QVERIFY. The window is not its own child, so "MainWin" is mapped to it directly;
    // find<QLayout>("MainWin") gives nullptr because the window is no layout.
    template<class T = QObject>
    T *find(const QString &name)
    {
        return name == QLatin1String("MainWin") ? qobject_cast<T *>(&window)
                                                : window.findChild<T *>(name);
    }

    // A FormHost rather than a plain QMainWindow, so the by-name slots have a receiver and record
    // their calls.
    FormHost window;
    // Declared after window, so it is destroyed first and its pointers go away before the widgets
    // they point to.
    Ui_MainWin ui;
};

// Records every request; translates nothing.
class RecordingTranslator : public QTranslator
{
public:
    // One call to translate(), with its context and source decoded from UTF-8.
    struct Request
    {
        QString context;
        QString source;
        // Records only whether a disambiguation pointer came, not its text; the test expects none
        // for the form's texts.
        bool hasDisambiguation;
        // The plural count; the test requires -1 for every request in context MainWin.
        int n;
    };

    // Returning an empty string leaves the lookup untranslated, so QCoreApplication falls back to
    // the source text. The form therefore looks as it does without a translator, while every
    // request is logged.
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        requests.append({QString::fromUtf8(context), QString::fromUtf8(sourceText),
                         disambiguation != nullptr, n});
        return QString();
    }
    // Reported as not empty so that QCoreApplication::installTranslator counts the install as a
    // success, which textsAreTranslatedInContextMainWin checks with QVERIFY.
    bool isEmpty() const override { return false; }

    // Declared mutable because translate() is const yet must append. Requests from any context
    // land here; the test filters them by context afterwards.
    mutable QVector<Request> requests;
};

// Tells the form's own objects apart from unnamed ones and from those a widget creates inside
// itself. Names that are empty or start with "qt_" or "_" are skipped in every count and list.
// Example: "labIP" is kept, while "" and "qt_spinbox_lineedit" are not.
bool isInternalName(const QString &name)
{
    return name.isEmpty() || name.startsWith(QLatin1String("qt_"))
            || name.startsWith(QLatin1Char('_'));
}

// Turns a policy value into its enum key through the meta-object. For example,
// QSizePolicy::MinimumExpanding gives "MinimumExpanding"; a value with no key yields an empty
// string.
QString policyName(QSizePolicy::Policy policy)
{
    return QString::fromLatin1(QMetaEnum::fromType<QSizePolicy::Policy>().valueToKey(policy));
}

// One layout item as "name", "spacer WxH HPolicy/VPolicy", and for grid
// items " @row,column" with " RxC" for spans other than 1 x 1.
QString describeItem(QLayout *layout, int index)
{
    // index must be below layout->count(); layoutItems loops over exactly that range.
    QLayoutItem *item = layout->itemAt(index);
    QString text;
    // An item is tried as a widget, then as a nested layout, then as a spacer. An item that is
    // none of these leaves text empty, and for grids only the position part is added to it.
    if (QWidget *widget = item->widget()) {
        text = widget->objectName();
    } else if (QLayout *nested = item->layout()) {
        text = nested->objectName();
    } else if (QSpacerItem *spacer = item->spacerItem()) {
        // A spacer's size hint is the size it was created with. So "spacer 20x0 Minimum/Expanding"
        // is a spacer 20 wide and 0 tall that grows in height.
        const QSize hint = spacer->sizeHint();
        text = QStringLiteral("spacer %1x%2 %3/%4")
                       .arg(hint.width())
                       .arg(hint.height())
                       .arg(policyName(spacer->sizePolicy().horizontalPolicy()),
                            policyName(spacer->sizePolicy().verticalPolicy()));
    }
    // Box layouts have no cells, so their items are described by name or spacer text alone.
    if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
        int row, column, rowSpan, columnSpan;
        // The same index addresses itemAt and getItemPosition, so the cell belongs to the item
        // just described. Grid items come in insertion order, not row order.
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        text += QStringLiteral(" @%1,%2").arg(row).arg(column);
        // Example: rbUDPBroadcast at row 0, column 0, spanning 1 row and 4 columns, gives
        // "rbUDPBroadcast @0,0 1x4". numUDPPort at 2,3 with a 1 x 1 span gives just "numUDPPort
        // @2,3".
        if (rowSpan != 1 || columnSpan != 1)
            text += QStringLiteral(" %1x%2").arg(rowSpan).arg(columnSpan);
    }
    return text;
}

// Rebuilds the HTML the form gives each warning label, exactly as the label returns it, so texts()
// can compare whole strings. The markup is one paragraph: a 10pt span with first, then a 10pt span
// with weight 600 and colour #aa0000 holding second. richTextWarnings checks the same markup by
// its parts instead.
QString warning(const QString &first, const QString &second)
{
    return QStringLiteral("<html><head/><body><p><span style=\" font-size:10pt;\">") + first
            + QStringLiteral("</span><span style=\" font-size:10pt; font-weight:600; "
                             "color:#aa0000;\">")
            + second + QStringLiteral("</span></p></body></html>");
}

// One translated property of the form: the object name as find() takes it, the property name as
// QObject::property() takes it, and the value the form sets.
struct Text
{
    const char *object;
    const char *property;
    QString text;
};

// Every text the form sets through translation, in no particular order.
QVector<Text> formTexts()
{
    // Shared by chkFreshHardware and rbFreshSoftware; noOtherTexts checks that the two tool tips
    // are equal.
    const QString freshTip = QStringLiteral(
            "assumes that the area where the version is saved is in the flash erase state");
    // Shared by label_19 and edtSoftwareFrom, which noOtherTexts also checks for equality.
    const QString fromTip
            = QStringLiteral("an '*' will ignore the char in this position: \"fwv**\"");
    // Each entry stands for one translated string. Repeats such as "Port", "Serial", "fresh" and
    // the five "ms" labels therefore appear once per widget. textsAreTranslatedInContextMainWin
    // compares this list with the sorted requests, duplicates counted, and texts_data makes one
    // row per entry.
    return {
            {"MainWin", "windowTitle", "MainWin"},
            {"grpConnection", "title", "Connection"},
            {"rbUDPBroadcast", "text", "UDP Broadcast"},
            {"rbUDPBroadcast", "toolTip",
             "send update packets via udp broadcast to other devices over air"},
            {"labIP", "text", "IP"},
            {"labUDPPort", "text", "Port"},
            {"rbCOMDirect", "text", "COM direct"},
            {"rbCOMDirect", "toolTip", "update the device connected to this com port"},
            {"rbCOMBroadcast", "text", "COM Broadcast"},
            {"rbCOMBroadcast", "toolTip",
             "send update packets via the connected device to other devices over air"},
            {"label_15", "text", "Port"},
            {"btnRefreshCOMPorts", "text", "refresh"},
            {"labBaudRate", "text", "Baud"},
            {"btnDev", "text", "Dev only"},
            {"btnSaveDefaults", "text", "save current defaults"},
            {"btnLoadDefaults", "text", "load defaults"},
            {"btnSaveToFile", "text", "save to file"},
            {"btnLoadFromFile", "text", "load from file"},
            {"grpSender", "title", "Sender"},
            {"rbRecAll", "text", "all anchors"},
            {"rbRecDedicated", "text", "dedicated anchor"},
            {"labRecSerialText", "text", "Serial"},
            {"labRecSerial", "text", "S#######"},
            {"grpTarget", "title", "Target"},
            {"rbTargetAll", "text", "all devices"},
            {"rbTargetDedicated", "text", "dedicated device"},
            {"numTargetSerialText", "text", "Serial"},
            {"labTargetSerial", "text", "S#######"},
            {"grpFiles", "title", "Update files"},
            {"label_3", "text", "DAT-File"},
            {"label_4", "text", "BIN-File"},
            {"grpSettings", "title", "Special settings"},
            {"labEnterTimeout", "text", "enter packet timeout"},
            {"labEnterTimeoutMS", "text", "ms"},
            {"labInitTimeout", "text", "init packet timeout"},
            {"labInitTimeoutMS", "text", "ms"},
            {"labPacket0Timeout", "text", "packet 1/8/... timeout"},
            {"labPacket0TimeoutMS", "text", "ms"},
            {"labPacketTimeout", "text", "generic packet timeout"},
            {"labPacketTimeoutMS", "text", "ms"},
            {"label_6", "text", "transmit rounds"},
            {"label_8", "text", "(0 for infinite)"},
            {"label_18", "text", "Hardware"},
            {"chkFreshHardware", "text", "fresh"},
            {"chkFreshHardware", "toolTip", freshTip},
            {"label_26", "text", "<--"},
            {"label_19", "text", "Software from"},
            {"label_19", "toolTip", fromTip},
            {"edtSoftwareFrom", "toolTip", fromTip},
            {"rbFreshSoftware", "text", "fresh"},
            {"rbFreshSoftware", "toolTip", freshTip},
            {"rbAnySoftware", "text", "any"},
            {"rbAnySoftware", "toolTip",
             "ignores the \"Software from\" check and updates only if the \"Software to\" is not "
             "present on the device"},
            {"label_23", "text", "Software to"},
            {"labPacketRepeatCount", "text", "packet repeat count"},
            {"labPacketRepeatTimeout", "text", "packet repeat timeout"},
            {"labPacketRepeatTimeoutMS", "text", "ms"},
            {"labNoHardware", "text",
             warning("No hardware selected. ", "ALL DEVICES WILL BE UPDATED!")},
            {"labFreshHardware", "text",
             warning("Fresh hardware selected. ", "ALL DEVICES WITH NO SOFTWARE WILL BE UPDATED!")},
            {"labAnySoftware", "text",
             warning("Any software selected. ",
                     "ALL DEVICES WILL BE UPDATED REGARDLESS THEIR SOFTWARE!")},
            {"labFreshSoftware", "text",
             warning("Fresh software selected. ", "ALL DEVICES WITH NO SOFTWARE WILL BE UPDATED!")},
            {"labDoNotSendPacket", "text", "do not send packet"},
            {"btnConnect", "text", "connect device"},
            {"btnPrepare", "text", "prepare update"},
            {"btnStartStop", "text", "start update process"},
            {"btnBuildPackage", "text", "build update package"},
            {"progBar", "format", "%p% - %v / %m"},
    };
}

// The Tab stops in the order tabCycle reports them, starting at rbUDPBroadcast and ending before
// the walk returns there: 43 names, the first 32 being the explicitly ordered part. Spin boxes
// appear under their own names, whichever of their parts holds the stop, because formWidgetOf
// climbs to the named widget.
const QStringList focusChain
        = {"rbUDPBroadcast", "edtIP", "numUDPPort", "rbCOMBroadcast", "rbCOMDirect", "cmbCOMPorts",
           "btnRefreshCOMPorts", "numBaudRate", "btnDev", "rbRecAll", "rbRecDedicated",
           "rbTargetAll", "rbTargetDedicated", "edtFile1", "btnSelectDATFile", "edtFile2",
           "btnSelectBINFile", "numEnterTimeout", "numInitTimeout", "numPacket0Timeout",
           "numPacketTimeout", "numRounds", "edtHardware", "edtSoftwareFrom", "edtSoftwareTo",
           "numPacketRepeatCount", "numPacketRepeatTimeout", "cmbHardware", "btnConnect",
           "btnPrepare", "btnStartStop", "btnBuildPackage",
           // Not in the explicit order: they keep their creation order behind it.
           "btnSaveDefaults", "btnLoadDefaults", "btnSaveToFile", "btnLoadFromFile", "numRecSerial",
           "numTargetSerial", "rbAnySoftware", "rbFreshSoftware", "chkFreshHardware",
           "edtDoNotSendPacket", "chkDoNotSendPacket"};

// The widget of the form that a focus stop belongs to (a spin box for its
// inner line edit).
QString formWidgetOf(QWidget *widget)
{
    // Climbs parents while the name is internal, so a stop inside a compound widget is reported as
    // the named widget that contains it. Reaching the top without a named widget gives an empty
    // string.
    while (widget && isInternalName(widget->objectName()))
        widget = widget->parentWidget();
    return widget ? widget->objectName() : QString();
}

// The cycle that Tab follows from the given widget, as Qt walks it.
QStringList tabCycle(QWidget *window, QWidget *start)
{
    QStringList cycle;
    // The walk starts at the widget that really takes focus, which is the start's proxy if it has
    // one. It stops when the chain comes back to that same widget.
    QWidget *stop = start->focusProxy() ? start->focusProxy() : start;
    QWidget *widget = stop;
    do {
        // A widget counts as a Tab stop when it lies in this window, accepts Tab focus, passes
        // focus to no proxy, and is enabled and visible relative to the window. isVisibleTo, not
        // isVisible, lets tabOrder check a window that is never shown.
        if (widget->window() == window && (widget->focusPolicy() & Qt::TabFocus)
            && !widget->focusProxy() && widget->isVisibleTo(window) && widget->isEnabled())
            cycle << formWidgetOf(widget);
        widget = widget->nextInFocusChain();
    } while (widget != stop && cycle.size() <= 200);
    return cycle;
}

// A run of this program under its own font configuration names in it the
// family that "Wingdings" stands for before the folder font is registered.
const char fontBeforeVariable[] = "TEST_MAINWINFORM_WINGDINGS_IS";

// The bounding box of the dark pixels of text drawn black on white.
QRect inkOf(const QFont &font, const QString &text)
{
    // The canvas is sized from the font's line height, 4 heights wide and 3 tall, so one glyph
    // centred in it has room on every side. A height of 20 pixels gives an 80 x 60 image.
    const int height = QFontMetrics(font).height();
    QImage image(4 * height, 3 * height, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(image.rect(), Qt::AlignCenter, text);
    }
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // A pixel counts as ink when its grey level is below 128 of 255, so light antialiased
            // edges are left out. Uniting 1 x 1 rectangles grows the bounding box. If nothing dark
            // was drawn, the box stays empty, with zero width and height.
            if (qGray(image.pixel(x, y)) < 128)
                ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

} // namespace

// Each private slot is one test function. Several *_data functions tag their rows with an object
// name, which the paired test reads back through QTest::currentDataTag() to look the object up.
class TestMainWinForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void objects_data();
    void objects();
    void allObjectsAndClasses();
    void creationOrder();
    void layoutItems_data();
    void layoutItems();
    void stretchFactors_data();
    void stretchFactors();
    void nestedLayoutSpacingAndMargins();

    void window();
    void presetObjectNameIsKept();
    void spinBoxes_data();
    void spinBoxes();
    void serialSpinBoxesAreHexadecimal();
    void lineEdits_data();
    void lineEdits();
    void lineEditsCutLongerText();
    void otherWidgetProperties();
    void startsUncheckedEnabledAndEmpty();
    void radioButtonsExcludeEachOther();

    void tabOrder();
    void tabKeyWrapsAround();

    void slotsConnectAfterTheFormIsBuilt();

    void texts_data();
    void texts();
    void noOtherTexts();
    void richTextWarnings_data();
    void richTextWarnings();
    void textsAreTranslatedInContextMainWin();

    void browseButtonsShowFolderSymbol();
    void folderSymbolUnderFontConfiguration_data();
    void folderSymbolUnderFontConfiguration();
};

// Runs once before the tests: in this process, and also in each second run that
// folderSymbolUnderFontConfiguration starts.
void TestMainWinForm::initTestCase()
{
    // Empty in an ordinary run, which skips the check. A second run receives here the family
    // expected under its configuration.
    const QString before = qEnvironmentVariable(fontBeforeVariable);
    if (!before.isEmpty()) {
        // The configuration this run was given must be in force, or the run
        // shows nothing.
        QCOMPARE(QFontInfo(QFont(QStringLiteral("Wingdings"))).family(), before);
    }
    // The repeated call pairs with browseButtonsShowFolderSymbol, which requires the font list to
    // name Wingdings exactly once.
    ensureFolderFont();
    // Calling it again must not register a second font.
    ensureFolderFont();
}

// Each row is tagged with an object name and gives its exact class and the object name of its
// QObject parent. Widgets inside a group box have the group box as parent even when a nested
// layout places them. A nested layout's parent is the layout that holds it, as gridLayout_4 under
// horizontalLayout_5 shows.
void TestMainWinForm::objects_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");

    // Adds one row; the tag is the object name that objects() looks up.
    const auto row = [](const char *name, const char *className, const char *parent) {
        QTest::newRow(name) << QString::fromLatin1(className) << QString::fromLatin1(parent);
    };
    // The two button groups hang directly under the window, not under the central widget.
    row("centralwidget", "QWidget", "MainWin");
    row("verticalLayout_4", "QVBoxLayout", "centralwidget");
    row("statusbar", "QStatusBar", "MainWin");
    row("grpReceipientDevice", "QButtonGroup", "MainWin");
    row("grpTargetDevice", "QButtonGroup", "MainWin");
    row("horizontalLayout_3", "QHBoxLayout", "verticalLayout_4");
    row("horizontalLayout", "QHBoxLayout", "verticalLayout_4");
    row("verticalLayout", "QVBoxLayout", "verticalLayout_4");
    row("verticalLayout_2", "QVBoxLayout", "horizontalLayout_3");
    row("horizontalLayout_2", "QHBoxLayout", "verticalLayout");

    row("grpConnection", "QGroupBox", "centralwidget");
    row("gridLayout_5", "QGridLayout", "grpConnection");
    row("labBaudRate", "QLabel", "grpConnection");
    row("rbCOMBroadcast", "QRadioButton", "grpConnection");
    row("rbCOMDirect", "QRadioButton", "grpConnection");
    row("edtIP", "QLineEdit", "grpConnection");
    row("rbUDPBroadcast", "QRadioButton", "grpConnection");
    row("numUDPPort", "QSpinBox", "grpConnection");
    row("btnRefreshCOMPorts", "QPushButton", "grpConnection");
    row("label_15", "QLabel", "grpConnection");
    row("labUDPPort", "QLabel", "grpConnection");
    row("btnDev", "QPushButton", "grpConnection");
    row("labIP", "QLabel", "grpConnection");
    row("numBaudRate", "QSpinBox", "grpConnection");
    row("cmbCOMPorts", "QComboBox", "grpConnection");

    row("btnSaveDefaults", "QPushButton", "centralwidget");
    row("btnLoadDefaults", "QPushButton", "centralwidget");
    row("btnSaveToFile", "QPushButton", "centralwidget");
    row("btnLoadFromFile", "QPushButton", "centralwidget");

    row("grpSender", "QGroupBox", "centralwidget");
    row("gridLayout", "QGridLayout", "grpSender");
    row("rbRecDedicated", "QRadioButton", "grpSender");
    row("labRecSerial", "QLabel", "grpSender");
    row("numRecSerial", "QSpinBox", "grpSender");
    row("rbRecAll", "QRadioButton", "grpSender");
    row("labRecSerialText", "QLabel", "grpSender");

    row("grpTarget", "QGroupBox", "centralwidget");
    row("gridLayout_2", "QGridLayout", "grpTarget");
    row("labTargetSerial", "QLabel", "grpTarget");
    row("rbTargetAll", "QRadioButton", "grpTarget");
    row("numTargetSerialText", "QLabel", "grpTarget");
    row("rbTargetDedicated", "QRadioButton", "grpTarget");
    row("numTargetSerial", "QSpinBox", "grpTarget");

    row("grpFiles", "QGroupBox", "centralwidget");
    row("gridLayout_3", "QGridLayout", "grpFiles");
    row("edtFile1", "QLineEdit", "grpFiles");
    row("edtFile2", "QLineEdit", "grpFiles");
    row("label_4", "QLabel", "grpFiles");
    row("label_3", "QLabel", "grpFiles");
    row("btnSelectDATFile", "QPushButton", "grpFiles");
    row("btnSelectBINFile", "QPushButton", "grpFiles");

    row("grpSettings", "QGroupBox", "centralwidget");
    row("horizontalLayout_5", "QHBoxLayout", "grpSettings");
    row("gridLayout_4", "QGridLayout", "horizontalLayout_5");
    row("labInitTimeout", "QLabel", "grpSettings");
    row("labInitTimeoutMS", "QLabel", "grpSettings");
    row("label_8", "QLabel", "grpSettings");
    row("numEnterTimeout", "QSpinBox", "grpSettings");
    row("label_6", "QLabel", "grpSettings");
    row("labEnterTimeout", "QLabel", "grpSettings");
    row("labPacket0Timeout", "QLabel", "grpSettings");
    row("numRounds", "QSpinBox", "grpSettings");
    row("numInitTimeout", "QSpinBox", "grpSettings");
    row("labPacket0TimeoutMS", "QLabel", "grpSettings");
    row("labEnterTimeoutMS", "QLabel", "grpSettings");
    row("numPacketTimeout", "QSpinBox", "grpSettings");
    row("numPacket0Timeout", "QSpinBox", "grpSettings");
    row("labPacketTimeout", "QLabel", "grpSettings");
    row("labPacketTimeoutMS", "QLabel", "grpSettings");
    row("line", "QFrame", "grpSettings");
    row("gridLayout_6", "QGridLayout", "horizontalLayout_5");
    row("edtSoftwareFrom", "QLineEdit", "grpSettings");
    row("label_23", "QLabel", "grpSettings");
    row("edtHardware", "QLineEdit", "grpSettings");
    row("rbAnySoftware", "QCheckBox", "grpSettings");
    row("rbFreshSoftware", "QCheckBox", "grpSettings");
    row("labPacketRepeatTimeoutMS", "QLabel", "grpSettings");
    row("label_26", "QLabel", "grpSettings");
    row("edtSoftwareTo", "QLineEdit", "grpSettings");
    row("numPacketRepeatCount", "QSpinBox", "grpSettings");
    row("labPacketRepeatTimeout", "QLabel", "grpSettings");
    row("chkFreshHardware", "QCheckBox", "grpSettings");
    row("label_19", "QLabel", "grpSettings");
    row("label_18", "QLabel", "grpSettings");
    row("numPacketRepeatTimeout", "QSpinBox", "grpSettings");
    row("labPacketRepeatCount", "QLabel", "grpSettings");
    row("line_2", "QFrame", "grpSettings");
    row("verticalLayout_5", "QVBoxLayout", "horizontalLayout_5");
    row("cmbHardware", "QComboBox", "grpSettings");
    row("verticalLayout_3", "QVBoxLayout", "verticalLayout_5");
    row("labNoHardware", "QLabel", "grpSettings");
    row("labFreshHardware", "QLabel", "grpSettings");
    row("labAnySoftware", "QLabel", "grpSettings");
    row("labFreshSoftware", "QLabel", "grpSettings");
    row("horizontalLayout_4", "QHBoxLayout", "verticalLayout_5");
    row("labDoNotSendPacket", "QLabel", "grpSettings");
    row("edtDoNotSendPacket", "QLineEdit", "grpSettings");
    row("chkDoNotSendPacket", "QCheckBox", "grpSettings");

    row("btnConnect", "QPushButton", "centralwidget");
    row("btnPrepare", "QPushButton", "centralwidget");
    row("btnStartStop", "QPushButton", "centralwidget");
    row("btnBuildPackage", "QPushButton", "centralwidget");
    row("progBar", "QProgressBar", "centralwidget");
}

void TestMainWinForm::objects()
{
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    const QString name = QString::fromLatin1(QTest::currentDataTag());

    Form form;
    // Uses findChildren rather than find, so a name used twice anywhere in the tree fails the
    // count instead of matching the first object found.
    const QList<QObject *> matches = form.window.findChildren<QObject *>(name);
    QCOMPARE(matches.size(), 1);
    QObject *object = matches.first();
    // className() gives the exact class, so an object of a subclass of the expected class would
    // not match.
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
    QVERIFY(object->parent());
    QCOMPARE(object->parent()->objectName(), parentName);

    // A layout whose parent is a widget is that widget's layout.
    if (auto *layout = qobject_cast<QLayout *>(object)) {
        // Nested layouts have a layout as parent, so they skip this check.
        if (auto *carrier = qobject_cast<QWidget *>(object->parent()))
            QCOMPARE(carrier->layout(), layout);
    }
}

// Counts the named objects by exact class. The expected map sums to 103, so any added, removed or
// renamed object changes at least one of the two checks.
void TestMainWinForm::allObjectsAndClasses()
{
    Form form;
    QMap<QString, int> classes;
    int named = 0;
    for (QObject *object : form.window.findChildren<QObject *>()) {
        if (isInternalName(object->objectName()))
            continue;
        ++named;
        ++classes[QString::fromLatin1(object->metaObject()->className())];
    }
    QCOMPARE(named, 103);

    const QMap<QString, int> expected = {
            {"QLabel", 32},   {"QPushButton", 12}, {"QSpinBox", 11},    {"QRadioButton", 7},
            {"QLineEdit", 7}, {"QGroupBox", 5},    {"QCheckBox", 4},    {"QComboBox", 2},
            {"QFrame", 2},    {"QButtonGroup", 2}, {"QProgressBar", 1}, {"QStatusBar", 1},
            {"QWidget", 1},   {"QGridLayout", 6},  {"QVBoxLayout", 5},  {"QHBoxLayout", 5},
    };
    QCOMPARE(classes, expected);

    // Counts the spacer items of every named layout. 16 is the number of spacer entries across the
    // layoutItems rows: 4 in gridLayout_5, 3 in gridLayout, 2 in gridLayout_2 and one in seven
    // other layouts.
    int spacers = 0;
    for (QLayout *layout : form.window.findChildren<QLayout *>()) {
        if (isInternalName(layout->objectName()))
            continue;
        for (int i = 0; i < layout->count(); ++i)
            spacers += layout->itemAt(i)->spacerItem() ? 1 : 0;
    }
    QCOMPARE(spacers, 16);
    // Besides the central widget's tree, the window holds only the status bar.
    QCOMPARE(form.window.menuWidget(), nullptr);
    QVERIFY(form.window.findChildren<QToolBar *>().isEmpty());
}

// children() lists children in the order they were added, so these lists pin down the order in
// which setupUi creates objects. Only named children are kept.
void TestMainWinForm::creationOrder()
{
    Form form;
    const auto namedChildren = [&form](const char *parent) {
        QStringList names;
        for (QObject *child : form.find(parent)->children()) {
            if (!isInternalName(child->objectName()))
                names << child->objectName();
        }
        return names;
    };

    QCOMPARE(namedChildren("MainWin"),
             QStringList({"centralwidget", "grpReceipientDevice", "grpTargetDevice", "statusbar"}));
    QCOMPARE(namedChildren("centralwidget"),
             QStringList({"verticalLayout_4", "grpConnection", "btnSaveDefaults", "btnLoadDefaults",
                          "btnSaveToFile", "btnLoadFromFile", "grpSender", "grpTarget", "grpFiles",
                          "grpSettings", "btnConnect", "btnPrepare", "btnStartStop",
                          "btnBuildPackage", "progBar"}));
    // grpSettings has too many children to list, so three slices check its start and each
    // separator line with what follows it. The indices count named children only, so one child
    // added or removed earlier shifts every later slice.
    QCOMPARE(namedChildren("grpSettings").mid(0, 2),
             QStringList({"horizontalLayout_5", "labInitTimeout"}));
    QCOMPARE(namedChildren("grpSettings").mid(16, 2), QStringList({"line", "edtSoftwareFrom"}));
    QCOMPARE(namedChildren("grpSettings").mid(32, 3),
             QStringList({"line_2", "cmbHardware", "labNoHardware"}));

    // Each button group comes right after the first button of its pair.
    QCOMPARE(form.ui.grpReceipientDevice->buttons(),
             QList<QAbstractButton *>({form.ui.rbRecDedicated, form.ui.rbRecAll}));
    // buttons() keeps the order in which buttons joined a group.
    QCOMPARE(form.ui.grpTargetDevice->buttons(),
             QList<QAbstractButton *>({form.ui.rbTargetAll, form.ui.rbTargetDedicated}));
    // An exclusive group lets at most one of its buttons be checked.
    QVERIFY(form.ui.grpReceipientDevice->exclusive());
    QVERIFY(form.ui.grpTargetDevice->exclusive());
    // The three connection buttons belong to no group. radioButtonsExcludeEachOther shows they
    // still exclude each other, as radio buttons with one parent.
    QVERIFY(!form.ui.rbUDPBroadcast->group());
    QVERIFY(!form.ui.rbCOMDirect->group());
    QVERIFY(!form.ui.rbCOMBroadcast->group());
}

// The expected items of each layout, in item order, as describeItem writes them. For grids that
// order is insertion order, so each item carries its cell.
void TestMainWinForm::layoutItems_data()
{
    QTest::addColumn<QStringList>("items");

    // grpSettings sits directly in verticalLayout_4, between horizontalLayout and verticalLayout.
    QTest::newRow("verticalLayout_4")
            << QStringList{"horizontalLayout_3", "horizontalLayout", "grpSettings",
                           "verticalLayout", "spacer 20x0 Minimum/Expanding"};
    QTest::newRow("horizontalLayout_3") << QStringList{"grpConnection", "verticalLayout_2"};
    QTest::newRow("gridLayout_5") << QStringList{
            "labBaudRate @5,6",
            "rbCOMBroadcast @3,3 1x3",
            "rbCOMDirect @3,0 1x3",
            "edtIP @1,3 1x3",
            "rbUDPBroadcast @0,0 1x4",
            "numUDPPort @2,3",
            "btnRefreshCOMPorts @5,5",
            "label_15 @5,1",
            "labUDPPort @2,1",
            "spacer 30x0 MinimumExpanding/Minimum @2,0",
            "btnDev @5,8",
            "spacer 40x20 Expanding/Minimum @5,9",
            "labIP @1,1",
            "numBaudRate @5,7",
            "cmbCOMPorts @5,2 1x3",
            "spacer 30x0 MinimumExpanding/Minimum @5,0",
            "spacer 20x0 Minimum/Expanding @6,0",
    };
    QTest::newRow("verticalLayout_2")
            << QStringList{"btnSaveDefaults", "btnLoadDefaults", "btnSaveToFile", "btnLoadFromFile",
                           "spacer 20x0 Minimum/Expanding"};
    QTest::newRow("horizontalLayout") << QStringList{"grpSender", "grpTarget", "grpFiles"};
    QTest::newRow("gridLayout") << QStringList{
            "rbRecDedicated @1,0 1x4",
            "labRecSerial @2,4",
            "numRecSerial @2,3",
            "spacer 20x0 Minimum/Expanding @3,2",
            "spacer 30x20 MinimumExpanding/Minimum @2,1",
            "rbRecAll @0,0 1x4",
            "labRecSerialText @2,2",
            "spacer 0x20 Expanding/Minimum @2,5",
    };
    QTest::newRow("gridLayout_2") << QStringList{
            "spacer 30x20 MinimumExpanding/Minimum @2,0",
            "labTargetSerial @2,3",
            "rbTargetAll @0,0 1x3",
            "numTargetSerialText @2,1",
            "rbTargetDedicated @1,0 1x3",
            "numTargetSerial @2,2",
            "spacer 0x20 Expanding/Minimum @2,4",
    };
    QTest::newRow("gridLayout_3") << QStringList{
            "edtFile1 @0,1",         "edtFile2 @1,1", "spacer 20x0 Minimum/Expanding @2,1",
            "label_4 @1,0",          "label_3 @0,0",  "btnSelectDATFile @0,2",
            "btnSelectBINFile @1,2",
    };
    QTest::newRow("horizontalLayout_5")
            << QStringList{"gridLayout_4", "line", "gridLayout_6", "line_2", "verticalLayout_5"};
    QTest::newRow("gridLayout_4") << QStringList{
            "labInitTimeout @1,0",
            "labInitTimeoutMS @1,2",
            "label_8 @4,2",
            "numEnterTimeout @0,1",
            "label_6 @4,0",
            "labEnterTimeout @0,0",
            "labPacket0Timeout @2,0",
            "numRounds @4,1",
            "numInitTimeout @1,1",
            "labPacket0TimeoutMS @2,2",
            "labEnterTimeoutMS @0,2",
            "numPacketTimeout @3,1",
            "numPacket0Timeout @2,1",
            "labPacketTimeout @3,0",
            "labPacketTimeoutMS @3,2",
            "spacer 0x0 Minimum/Expanding @5,0",
    };
    QTest::newRow("gridLayout_6") << QStringList{
            "edtSoftwareFrom @1,1 1x3",
            "label_23 @2,0",
            "edtHardware @0,1 1x3",
            "rbAnySoftware @1,5",
            "rbFreshSoftware @1,4",
            "labPacketRepeatTimeoutMS @4,3",
            "label_26 @0,5",
            "edtSoftwareTo @2,1 1x3",
            "numPacketRepeatCount @3,2",
            "labPacketRepeatTimeout @4,0 1x2",
            "chkFreshHardware @0,4",
            "label_19 @1,0",
            "label_18 @0,0",
            "numPacketRepeatTimeout @4,2",
            "labPacketRepeatCount @3,0 1x2",
            "spacer 0x0 Minimum/Expanding @5,0",
    };
    QTest::newRow("verticalLayout_5")
            << QStringList{"cmbHardware", "verticalLayout_3", "horizontalLayout_4"};
    QTest::newRow("verticalLayout_3")
            << QStringList{"labNoHardware", "labFreshHardware", "labAnySoftware",
                           "labFreshSoftware", "spacer 0x0 Minimum/Expanding"};
    QTest::newRow("horizontalLayout_4")
            << QStringList{"labDoNotSendPacket", "edtDoNotSendPacket", "chkDoNotSendPacket",
                           "spacer 368x20 Expanding/Minimum"};
    QTest::newRow("verticalLayout") << QStringList{"horizontalLayout_2", "progBar"};
    QTest::newRow("horizontalLayout_2")
            << QStringList{"btnConnect", "btnPrepare", "btnStartStop", "btnBuildPackage"};
}

// The row tag names the layout to inspect; an object that is not found or is no layout fails the
// QVERIFY.
void TestMainWinForm::layoutItems()
{
    QFETCH(QStringList, items);
    Form form;
    auto *layout = form.find<QLayout>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(layout);
    QStringList actual;
    for (int i = 0; i < layout->count(); ++i)
        actual << describeItem(layout, i);
    QCOMPARE(actual, items);
}

// For grids the columns hold one stretch per row and one per column, as far as rowCount and
// columnCount reach. For box layouts rowStretch holds one value per item and columnStretch stays
// empty. Example: horizontalLayout {0, 0, 1} gives grpFiles, its third item, all spare width.
void TestMainWinForm::stretchFactors_data()
{
    QTest::addColumn<QList<int>>("rowStretch");
    QTest::addColumn<QList<int>>("columnStretch");

    // For box layouts the stretch of each item stands in the first column.
    QTest::newRow("horizontalLayout") << QList<int>{0, 0, 1} << QList<int>{};
    QTest::newRow("verticalLayout_4") << QList<int>{0, 0, 0, 0, 0} << QList<int>{};
    // Column 9 of gridLayout_5 holds the Expanding spacer at @5,9 and is the only column that
    // stretches.
    QTest::newRow("gridLayout_5") << QList<int>{0, 0, 0, 0, 0, 0, 0}
                                  << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // In gridLayout, row 3 holds the vertical spacer at @3,2 and column 3 holds numRecSerial; both
    // stretch.
    QTest::newRow("gridLayout") << QList<int>{0, 0, 0, 1} << QList<int>{0, 0, 0, 1, 0, 0};
    QTest::newRow("gridLayout_2") << QList<int>{0, 0, 0} << QList<int>{0, 0, 0, 0, 0};
    // gridLayout_3 stretches row 2, where its vertical spacer lies, and column 1, which holds the
    // two file edits.
    QTest::newRow("gridLayout_3") << QList<int>{0, 0, 1} << QList<int>{0, 1, 0};
    QTest::newRow("gridLayout_4") << QList<int>{0, 0, 0, 0, 0, 0} << QList<int>{0, 0, 0};
    QTest::newRow("gridLayout_6") << QList<int>{0, 0, 0, 0, 0, 0} << QList<int>{0, 0, 0, 0, 0, 0};
}

// The list lengths also pin rowCount and columnCount, for example 7 rows and 10 columns for
// gridLayout_5.
void TestMainWinForm::stretchFactors()
{
    QFETCH(QList<int>, rowStretch);
    QFETCH(QList<int>, columnStretch);
    Form form;
    QLayout *layout = form.find<QLayout>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(layout);

    QList<int> rows, columns;
    if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
        for (int row = 0; row < grid->rowCount(); ++row)
            rows << grid->rowStretch(row);
        for (int column = 0; column < grid->columnCount(); ++column)
            columns << grid->columnStretch(column);
    } else {
        // Every non-grid tag in the data names a QVBoxLayout or QHBoxLayout, so the cast finds a
        // QBoxLayout.
        auto *box = qobject_cast<QBoxLayout *>(layout);
        for (int i = 0; i < box->count(); ++i)
            rows << box->stretch(i);
    }
    QCOMPARE(rows, rowStretch);
    QCOMPARE(columns, columnStretch);
}

void TestMainWinForm::nestedLayoutSpacingAndMargins()
{
    Form form;
    // verticalLayout_3 holds the four warning labels and adds no gaps or margins around them.
    QCOMPARE(form.ui.verticalLayout_3->spacing(), 0);
    QCOMPARE(form.ui.verticalLayout_3->contentsMargins(), QMargins(0, 0, 0, 0));
    // The other layouts keep Qt's defaults: the style's spacing.
    QVERIFY(form.ui.verticalLayout_5->spacing() > 0);
    // horizontalLayout_5 is the top layout of grpSettings, so its default margins come from the
    // style's layout margin metrics.
    QCOMPARE(form.ui.horizontalLayout_5->contentsMargins(),
             QMargins(form.ui.grpSettings->style()->pixelMetric(QStyle::PM_LayoutLeftMargin),
                      form.ui.grpSettings->style()->pixelMetric(QStyle::PM_LayoutTopMargin),
                      form.ui.grpSettings->style()->pixelMetric(QStyle::PM_LayoutRightMargin),
                      form.ui.grpSettings->style()->pixelMetric(QStyle::PM_LayoutBottomMargin)));
}

void TestMainWinForm::window()
{
    Form form;
    QCOMPARE(form.window.objectName(), QStringLiteral("MainWin"));
    // 1177 x 550 is the size setupUi gives the window. It stays hidden because nothing here shows
    // it.
    QCOMPARE(form.window.size(), QSize(1177, 550));
    QCOMPARE(form.window.minimumSize(), QSize(0, 0));
    QVERIFY(!form.window.isVisible());
    QCOMPARE(form.window.centralWidget(), form.ui.centralwidget);
    QCOMPARE(form.window.statusBar(), form.ui.statusbar);
    QVERIFY(form.ui.statusbar->currentMessage().isEmpty());

    QCOMPARE(form.ui.grpConnection->minimumSize(), QSize(0, 0));
    // Of the four group boxes checked, only the sender and the target have a minimum width: 250
    // pixels each.
    QCOMPARE(form.ui.grpSender->minimumSize(), QSize(250, 0));
    QCOMPARE(form.ui.grpTarget->minimumSize(), QSize(250, 0));
    QCOMPARE(form.ui.grpFiles->minimumSize(), QSize(0, 0));
}

void TestMainWinForm::presetObjectNameIsKept()
{
    // Builds the form by hand on a window named beforehand, which the Form helper cannot do.
    FormHost window;
    window.setObjectName("updaterWindow");
    Ui_MainWin ui;
    ui.setupUi(&window);
    // setupUi keeps a name that is already set.
    QCOMPARE(window.objectName(), QStringLiteral("updaterWindow"));
    // The slots still find their objects, which are looked up below it.
    ui.btnPrepare->click();
    // Exactly one entry: the click reached only the btnPrepare slot, and building the form ran
    // none.
    QCOMPARE(window.calls, QStringList{"btnPrepare"});
}

// Each row gives the bounds, step and initial value of one spin box. The serial maximum 0xFFFFFF
// is 16777215, the largest value with six hexadecimal digits.
void TestMainWinForm::spinBoxes_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("value");

    QTest::newRow("numUDPPort") << 0 << 65535 << 1 << 0;
    QTest::newRow("numBaudRate") << 0 << 10000000 << 1 << 115200;
    QTest::newRow("numRecSerial") << 0 << 0xFFFFFF << 1 << 0;
    QTest::newRow("numTargetSerial") << 0 << 0xFFFFFF << 1 << 0;
    QTest::newRow("numEnterTimeout") << 10 << 10000 << 1 << 1000;
    QTest::newRow("numInitTimeout") << 10 << 10000 << 1 << 500;
    QTest::newRow("numPacket0Timeout") << 10 << 10000 << 1 << 160;
    QTest::newRow("numPacketTimeout") << 10 << 10000 << 1 << 80;
    QTest::newRow("numRounds") << 0 << 100 << 1 << 1;
    QTest::newRow("numPacketRepeatCount") << 0 << 100 << 1 << 0;
    QTest::newRow("numPacketRepeatTimeout") << 10 << 1000 << 1 << 10;
}

void TestMainWinForm::spinBoxes()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, step);
    QFETCH(int, value);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    Form form;
    auto *spinBox = form.find<QSpinBox>(name);
    QVERIFY(spinBox);
    QCOMPARE(spinBox->minimum(), minimum);
    QCOMPARE(spinBox->maximum(), maximum);
    QCOMPARE(spinBox->singleStep(), step);
    QCOMPARE(spinBox->value(), value);

    // Among the rows, only numRecSerial and numTargetSerial end in "Serial". They alone show base
    // 16, have no arrow buttons and are at least 90 pixels wide.
    const bool serial = name.endsWith(QLatin1String("Serial"));
    QCOMPARE(spinBox->displayIntegerBase(), serial ? 16 : 10);
    QCOMPARE(spinBox->buttonSymbols(),
             serial ? QAbstractSpinBox::NoButtons : QAbstractSpinBox::UpDownArrows);
    QCOMPARE(spinBox->minimumSize(), serial ? QSize(90, 0) : QSize(0, 0));
    QVERIFY(spinBox->prefix().isEmpty());
    QVERIFY(spinBox->suffix().isEmpty());
    QVERIFY(spinBox->specialValueText().isEmpty());

    // setValue clamps to the range. For numUDPPort, 65536 becomes 65535 and -1 becomes 0.
    spinBox->setValue(maximum + 1);
    QCOMPARE(spinBox->value(), maximum);
    spinBox->setValue(minimum - 1);
    QCOMPARE(spinBox->value(), minimum);
}

void TestMainWinForm::serialSpinBoxesAreHexadecimal()
{
    Form form;
    QSpinBox *serial = form.ui.numRecSerial;
    // 0xABC12 is shown in base 16. The text is lower-cased before comparing, so either letter case
    // passes.
    serial->setValue(0xABC12);
    QCOMPARE(serial->text().toLower(), QStringLiteral("abc12"));

    // Typed digits are read as hexadecimal; a seventh digit is refused.
    serial->selectAll();
    // With all text selected, the typed digits replace it, giving 0xFF00FF.
    QTest::keyClicks(serial, "ff00ff");
    QCOMPARE(serial->value(), 0xFF00FF);
    // The cursor stands after the six digits. Accepting "1" would make 0xFF00FF1, far above the
    // maximum 0xFFFFFF, so the value stays.
    QTest::keyClicks(serial, "1");
    QCOMPARE(serial->value(), 0xFF00FF);
    serial->selectAll();
    // Upper-case digits are read too, and the maximum itself can be reached by typing.
    QTest::keyClicks(serial, "FFFFFF");
    QCOMPARE(serial->value(), 0xFFFFFF);
}

void TestMainWinForm::lineEdits_data()
{
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<int>("minimumWidth");

    // 32767 is QLineEdit's default maxLength, so these edits keep the default. Only the hardware
    // and software edits are limited, to 12 and 16 characters.
    QTest::newRow("edtIP") << 32767 << 0;
    QTest::newRow("edtFile1") << 32767 << 0;
    QTest::newRow("edtFile2") << 32767 << 0;
    QTest::newRow("edtHardware") << 12 << 150;
    QTest::newRow("edtSoftwareFrom") << 16 << 150;
    QTest::newRow("edtSoftwareTo") << 16 << 150;
    QTest::newRow("edtDoNotSendPacket") << 32767 << 100;
}

void TestMainWinForm::lineEdits()
{
    QFETCH(int, maxLength);
    QFETCH(int, minimumWidth);
    Form form;
    auto *edit = form.find<QLineEdit>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(edit);
    QCOMPARE(edit->maxLength(), maxLength);
    // Only the width is set; the minimum height stays 0.
    QCOMPARE(edit->minimumSize(), QSize(minimumWidth, 0));
    QVERIFY(edit->text().isEmpty());
    QVERIFY(edit->placeholderText().isEmpty());
    QVERIFY(!edit->isReadOnly());
}

void TestMainWinForm::lineEditsCutLongerText()
{
    Form form;
    // The length limit holds on every way in: setText, typing and insert all stop at maxLength.
    // Here 16 letters are set and 12 kept, edtHardware's limit.
    form.ui.edtHardware->setText("ABCDEFGHIJKLMNOP");
    QCOMPARE(form.ui.edtHardware->text(), QStringLiteral("ABCDEFGHIJKL"));

    form.ui.edtSoftwareFrom->clear();
    QTest::keyClicks(form.ui.edtSoftwareFrom, "fwv1.2.3-release-candidate");
    // "fwv1.2.3-release" is 16 characters, edtSoftwareFrom's limit; the keys after it are dropped.
    QCOMPARE(form.ui.edtSoftwareFrom->text(), QStringLiteral("fwv1.2.3-release"));

    // Pasting goes through insert().
    form.ui.edtSoftwareTo->insert("0123456789abcdefXYZ");
    // Of the 19 inserted characters, the first 16 stay.
    QCOMPARE(form.ui.edtSoftwareTo->text(), QStringLiteral("0123456789abcdef"));
}

void TestMainWinForm::otherWidgetProperties()
{
    Form form;
    // label_26 shows "<--" and is drawn at its right edge.
    QCOMPARE(form.ui.label_26->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    // Both separators in horizontalLayout_5 are vertical sunken lines.
    for (QFrame *line : {form.ui.line, form.ui.line_2}) {
        QCOMPARE(line->frameShape(), QFrame::VLine);
        QCOMPARE(line->frameShadow(), QFrame::Sunken);
    }

    QCOMPARE(form.ui.progBar->value(), 0);
    QCOMPARE(form.ui.progBar->minimum(), 0);
    QCOMPARE(form.ui.progBar->maximum(), 100);
    QCOMPARE(form.ui.progBar->alignment(), Qt::AlignCenter);
    QVERIFY(!form.ui.progBar->invertedAppearance());
    // The format "%p% - %v / %m" expands to percentage, value and maximum. Value 0 in the range 0
    // to 100 gives "0% - 0 / 100".
    QCOMPARE(form.ui.progBar->text(), QStringLiteral("0% - 0 / 100"));

    for (QPushButton *browse : {form.ui.btnSelectDATFile, form.ui.btnSelectBINFile}) {
        // Each browse button is capped at 25 pixels wide; its height is left unbounded.
        QCOMPARE(browse->maximumSize(), QSize(25, QWIDGETSIZE_MAX));
        // The character the folder font draws as the folder symbol. texts_data expects it
        // untranslated.
        QCOMPARE(browse->text(), QStringLiteral("1"));
        QCOMPARE(browse->font().family(), QStringLiteral("Wingdings"));
        // Everything but the family follows the window's font.
        QCOMPARE(browse->font().pointSizeF(), form.window.font().pointSizeF());
        // The weight, like the size, is inherited from the window's font.
        QCOMPARE(browse->font().weight(), form.window.font().weight());
    }
}

void TestMainWinForm::startsUncheckedEnabledAndEmpty()
{
    Form form;
    // Checks the state that setupUi leaves on every named widget.
    for (QWidget *widget : form.window.findChildren<QWidget *>()) {
        if (isInternalName(widget->objectName()))
            continue;
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
        // isHidden, not isVisible, because the window is never shown: it tells whether the widget
        // itself was hidden.
        QVERIFY2(!widget->isHidden(), qPrintable(widget->objectName()));
        QVERIFY2(widget->styleSheet().isEmpty(), qPrintable(widget->objectName()));
        QVERIFY2(widget->statusTip().isEmpty(), qPrintable(widget->objectName()));
        QVERIFY2(widget->whatsThis().isEmpty(), qPrintable(widget->objectName()));
        if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            // No button starts checked, so the form presets no radio choice.
            QVERIFY2(!button->isChecked(), qPrintable(widget->objectName()));
            // An '&' would create a mnemonic. The failure message prints the text in question.
            QVERIFY2(!button->text().contains(QLatin1Char('&')), qPrintable(button->text()));
        }
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            // AutoText lets the warning labels' HTML be detected as rich text, which
            // richTextWarnings relies on.
            QCOMPARE(label->textFormat(), Qt::AutoText);
            QVERIFY(!label->wordWrap());
        }
    }
    // Both combo boxes start without items.
    QCOMPARE(form.ui.cmbHardware->count(), 0);
    QCOMPARE(form.ui.cmbCOMPorts->count(), 0);
    // chkDoNotSendPacket has no text of its own; labDoNotSendPacket beside it carries the words.
    QVERIFY(form.ui.chkDoNotSendPacket->text().isEmpty());
}

void TestMainWinForm::radioButtonsExcludeEachOther()
{
    Form form;
    // Checking one radio button of a set unchecks the one checked before. The connection buttons
    // rely on sharing grpConnection as their parent; the sender and target pairs rely on their
    // button groups.
    form.ui.rbUDPBroadcast->setChecked(true);
    form.ui.rbCOMDirect->setChecked(true);
    QVERIFY(!form.ui.rbUDPBroadcast->isChecked());
    form.ui.rbCOMBroadcast->setChecked(true);
    QVERIFY(!form.ui.rbCOMDirect->isChecked());

    form.ui.rbRecDedicated->setChecked(true);
    form.ui.rbRecAll->setChecked(true);
    QVERIFY(!form.ui.rbRecDedicated->isChecked());

    form.ui.rbTargetAll->setChecked(true);
    form.ui.rbTargetDedicated->setChecked(true);
    QVERIFY(!form.ui.rbTargetAll->isChecked());

    // The groups do not reach across: the sender's choice stands.
    QVERIFY(form.ui.rbRecAll->isChecked());
    // Likewise, the connection choice made first survives the sender and target changes.
    QVERIFY(form.ui.rbCOMBroadcast->isChecked());
}

void TestMainWinForm::tabOrder()
{
    Form form;
    // Walks the focus chain without showing the window, so only the form's own order is checked.
    QCOMPARE(tabCycle(&form.window, form.ui.rbUDPBroadcast), focusChain);
}

void TestMainWinForm::tabKeyWrapsAround()
{
    Form form;
    // Unlike tabOrder, this test sends real key presses, so the window must be shown and active
    // for focus to move.
    form.window.show();
    QApplication::setActiveWindow(&form.window);
    QVERIFY(QTest::qWaitForWindowActive(&form.window));

    // Gives focus to the widget, presses Tab on whatever then holds focus (for a spin box this may
    // be an inner part), and names the form widget that receives focus.
    const auto tabFrom = [](QWidget *widget) {
        widget->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return formWidgetOf(QApplication::focusWidget());
    };
    // The end of the explicit order leads into the creation-order tail, not back to its start.
    QCOMPARE(tabFrom(form.ui.btnBuildPackage), QStringLiteral("btnSaveDefaults"));
    // The last stop wraps around to the first.
    QCOMPARE(tabFrom(form.ui.chkDoNotSendPacket), QStringLiteral("rbUDPBroadcast"));
    // From the last file button, Tab moves to the first settings spin box.
    QCOMPARE(tabFrom(form.ui.btnSelectBINFile), QStringLiteral("numEnterTimeout"));
    // Tab from inside a spin box moves on to the next spin box, not to another part of the same
    // one.
    QCOMPARE(tabFrom(form.ui.numEnterTimeout), QStringLiteral("numInitTimeout"));
}

void TestMainWinForm::slotsConnectAfterTheFormIsBuilt()
{
    // Shows that slots are connected only after the form has set its values.
    Form form;
    // Building set values and texts, yet no slot ran.
    QVERIFY(form.window.calls.isEmpty());

    // 1000 is the value the form already gave numEnterTimeout, so valueChanged is not emitted and
    // nothing is recorded.
    form.ui.numEnterTimeout->setValue(1000);
    QVERIFY(form.window.calls.isEmpty());

    // Each line from here fires one different slot, and the recorded order must match the order of
    // these lines.
    form.ui.numEnterTimeout->setValue(2000);
    form.ui.numRecSerial->setValue(0x12);
    form.ui.cmbHardware->addItem("HW-1");
    form.ui.edtHardware->setText("HW");
    // The signal is emitted directly; no editing takes place.
    emit form.ui.edtFile1->editingFinished();
    // Checking the box emits stateChanged, which reaches the rbAnySoftware slot.
    form.ui.rbAnySoftware->setChecked(true);
    QTest::mouseClick(form.ui.rbRecAll, Qt::LeftButton);
    QTest::mouseClick(form.ui.btnPrepare, Qt::LeftButton);
    QCOMPARE(form.window.calls,
             QStringList({"numEnterTimeout", "numRecSerial", "cmbHardware", "edtHardware",
                          "edtFile1", "rbAnySoftware", "rbRecAll", "btnPrepare"}));
}

void TestMainWinForm::texts_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("text");

    for (const Text &text : formTexts()) {
        // Tags take the form "object.property", for example "rbUDPBroadcast.toolTip".
        QTest::addRow("%s.%s", text.object, text.property)
                << QString::fromLatin1(text.object) << QString::fromLatin1(text.property)
                << text.text;
    }
    // These rows cover properties the form leaves empty or sets without translation, checked the
    // same way. An expected QString() matches an empty text.
    QTest::newRow("edtHardware.text") << "edtHardware"
                                      << "text" << QString();
    QTest::newRow("chkDoNotSendPacket.text") << "chkDoNotSendPacket"
                                             << "text" << QString();
    // The browse buttons' "1" is set directly. textsAreTranslatedInContextMainWin requires that it
    // is never looked up.
    QTest::newRow("btnSelectDATFile.text") << "btnSelectDATFile"
                                           << "text"
                                           << "1";
    QTest::newRow("btnSelectBINFile.text") << "btnSelectBINFile"
                                           << "text"
                                           << "1";
    QTest::newRow("label_23.toolTip") << "label_23"
                                      << "toolTip" << QString();
    QTest::newRow("edtSoftwareTo.toolTip") << "edtSoftwareTo"
                                           << "toolTip" << QString();
}

void TestMainWinForm::texts()
{
    QFETCH(QString, object);
    QFETCH(QString, property);
    QFETCH(QString, text);
    Form form;
    // find() maps "MainWin" to the window itself, so its windowTitle can be read like any child's
    // property.
    QObject *target = form.find(object);
    QVERIFY(target);
    const QVariant value = target->property(property.toLatin1().constData());
    // An invalid QVariant means the object has no property of that name. Without this check it
    // would convert to an empty string and pass the empty rows.
    QVERIFY(value.isValid());
    QCOMPARE(value.toString(), text);
}

void TestMainWinForm::noOtherTexts()
{
    Form form;
    QStringList tips;
    // Tool tips of every widget are gathered, internal ones included, so a tip on any widget
    // outside these eight fails the comparison.
    for (QWidget *widget : form.window.findChildren<QWidget *>()) {
        if (!widget->toolTip().isEmpty())
            tips << widget->objectName();
    }
    tips.sort();
    QCOMPARE(tips,
             QStringList({"chkFreshHardware", "edtSoftwareFrom", "label_19", "rbAnySoftware",
                          "rbCOMBroadcast", "rbCOMDirect", "rbFreshSoftware", "rbUDPBroadcast"}));
    // The fresh tips are shared pairwise, and so are the "Software from" tips.
    QCOMPARE(form.ui.chkFreshHardware->toolTip(), form.ui.rbFreshSoftware->toolTip());
    QCOMPARE(form.ui.label_19->toolTip(), form.ui.edtSoftwareFrom->toolTip());
}

void TestMainWinForm::richTextWarnings_data()
{
    // Each row is tagged with a warning label's name; the columns give the text of its plain run
    // and of its emphasised run.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    QTest::newRow("labNoHardware") << "No hardware selected. "
                                   << "ALL DEVICES WILL BE UPDATED!";
    QTest::newRow("labFreshHardware") << "Fresh hardware selected. "
                                      << "ALL DEVICES WITH NO SOFTWARE WILL BE UPDATED!";
    QTest::newRow("labAnySoftware") << "Any software selected. "
                                    << "ALL DEVICES WILL BE UPDATED REGARDLESS THEIR SOFTWARE!";
    QTest::newRow("labFreshSoftware") << "Fresh software selected. "
                                      << "ALL DEVICES WITH NO SOFTWARE WILL BE UPDATED!";
}

void TestMainWinForm::richTextWarnings()
{
    // Checks the markup by its parts rather than byte for byte, and then checks how it parses.
    QFETCH(QString, first);
    QFETCH(QString, second);
    Form form;
    auto *label = form.find<QLabel>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(label);
    const QString html = label->text();
    // A label with AutoText renders the text as HTML only when this returns true.
    QVERIFY(Qt::mightBeRichText(html));
    // Accepts both spellings of an empty head element.
    QVERIFY(html.contains(QRegularExpression("<head\\s*/>|<head>\\s*</head>")));
    // One paragraph and two spans, both at 10pt, with the weight and the colour on one span only.
    QCOMPARE(html.count(QStringLiteral("<p")), 1);
    QCOMPARE(html.count(QStringLiteral("<span")), 2);
    QCOMPARE(html.count(QStringLiteral("font-size:10pt")), 2);
    QCOMPARE(html.count(QStringLiteral("font-weight:600")), 1);
    QCOMPARE(html.count(QStringLiteral("color:#aa0000")), 1);

    // Read back as a label renders it: one paragraph, two runs.
    QTextDocument document;
    // Parsed the way a rich-text label parses it; one block means one paragraph.
    document.setHtml(html);
    QCOMPARE(document.blockCount(), 1);
    QVector<QTextFragment> runs;
    // Iterates the fragments of the first and only block. A fragment ends where the character
    // format changes, so two fragments mean exactly two formats.
    for (auto it = document.begin().begin(); !it.atEnd(); ++it)
        runs << it.fragment();
    QCOMPARE(runs.size(), 2);

    QCOMPARE(runs[0].text(), first);
    QCOMPARE(runs[0].charFormat().fontPointSize(), 10.0);
    // The first run carries only the size, with neither weight nor colour.
    QVERIFY(!runs[0].charFormat().hasProperty(QTextFormat::FontWeight));
    QVERIFY(!runs[0].charFormat().hasProperty(QTextFormat::ForegroundBrush));

    QCOMPARE(runs[1].text(), second);
    QCOMPARE(runs[1].charFormat().fontPointSize(), 10.0);
    // Qt 5 draws CSS weight 600 as bold.
    QVERIFY(runs[1].charFormat().fontWeight() >= QFont::DemiBold);
    // #aa0000 read back as red 0xaa, green 0 and blue 0.
    QCOMPARE(runs[1].charFormat().foreground().color(), QColor(0xaa, 0x00, 0x00));
}

void TestMainWinForm::textsAreTranslatedInContextMainWin()
{
    // Builds a form while the recording translator is installed, then compares what the form asked
    // for in context MainWin with formTexts().
    RecordingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    {
        // The form lives only inside this block, so it is built and destroyed while the translator
        // is installed.
        Form form;
    }
    QCoreApplication::removeTranslator(&translator);

    QStringList requested;
    for (const RecordingTranslator::Request &request : translator.requests) {
        // This runs in every context, before the filter, so the browse text must never be looked
        // up anywhere.
        QVERIFY2(request.source != QLatin1String("1"), qPrintable(request.context));
        if (request.context != QLatin1String("MainWin"))
            continue;
        // Plain lookups only: no disambiguation and no plural count.
        QVERIFY(!request.hasDisambiguation);
        QCOMPARE(request.n, -1);
        requested << request.source;
    }
    QStringList expected;
    for (const Text &text : formTexts())
        expected << text.text;
    // Both lists are sorted, so order does not matter. Each string must still be requested as
    // often as formTexts() lists it.
    requested.sort();
    expected.sort();
    QCOMPARE(requested, expected);
}

void TestMainWinForm::browseButtonsShowFolderSymbol()
{
    // Draws the browse buttons' text and checks the shape of its ink, then which font family is
    // used.
    Form form;
    // The measure itself: a digit in the window's font stands taller than wide.
    const QRect digit = inkOf(form.window.font(), QStringLiteral("1"));
    // Shows that inkOf tells tall from wide. If a digit 1 in the ordinary font were not taller
    // than wide, the next check would prove nothing.
    QVERIFY(digit.height() > digit.width());
    for (QPushButton *browse : {form.ui.btnSelectDATFile, form.ui.btnSelectBINFile}) {
        const QFontInfo info(browse->font());
        // An open folder lies wider than it stands tall; a digit 1 does not.
        const QRect drawn = inkOf(browse->font(), browse->text());
        // The failure message gives the ink size and the family the button font resolved to, which
        // shows what took the folder font's place under a mapping configuration.
        QVERIFY2(drawn.width() > drawn.height(),
                 qPrintable(QStringLiteral("ink %1x%2 in %3")
                                    .arg(drawn.width())
                                    .arg(drawn.height())
                                    .arg(info.family())));
        // Whatever configuration the run has, the resolved family must be Wingdings.
        QCOMPARE(info.family(), QStringLiteral("Wingdings"));
    }
    // A system font of that family is used; the own one, which would be the
    // first application font, is not added to it.
    const bool installed = qEnvironmentVariable(fontBeforeVariable) == QLatin1String("Wingdings");
    // In the "installed" second run the variable holds "Wingdings", and application font id 0 must
    // have an empty family list. In every other run, id 0 must name at least one family.
    QCOMPARE(QFontDatabase::applicationFontFamilies(0).isEmpty(), installed);
    // The font list names Wingdings exactly once.
    QCOMPARE(QFontDatabase().families().count(QStringLiteral("Wingdings")), 1);
}

void TestMainWinForm::folderSymbolUnderFontConfiguration_data()
{
    // Each row is a piece of font configuration plus the family that Wingdings resolves to under
    // it before the folder font is registered. The second run receives that family through the
    // environment variable, and its initTestCase checks it.
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("wingdingsBefore");

    // The alias and match rows both map requests for Wingdings to DejaVu Sans, binding strong.
    QTest::newRow("alias") << "<alias binding=\"strong\"><family>Wingdings</family>"
                              "<prefer><family>DejaVu Sans</family></prefer></alias>"
                           << "DejaVu Sans";
    QTest::newRow("match") << "<match target=\"pattern\"><test name=\"family\">"
                              "<string>Wingdings</string></test>"
                              "<edit name=\"family\" mode=\"assign\" binding=\"strong\">"
                              "<string>DejaVu Sans</string></edit></match>"
                           << "DejaVu Sans";
    // A copy of the folder font in a font directory of the system's own; {dir}
    // stands for the directory of the configuration.
    QTest::newRow("installed") << "<dir>{dir}/fonts</dir>"
                               << "Wingdings";
}

// Font configuration is read once per process, so the form is checked in a
// second run of this program under a configuration made for it: the system's
// own one and the given rule.
void TestMainWinForm::folderSymbolUnderFontConfiguration()
{
    QFETCH(QString, rule);
    QFETCH(QString, wingdingsBefore);

    // A new temporary directory holds the fonts, the configuration and the cache, and is removed
    // when dir goes out of scope.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // mkdir fails on an existing directory; a new temporary directory has none.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("fonts")));
    // The folder font is copied from the resources in every row, yet only the "installed" rule
    // lists its directory in the configuration.
    QVERIFY(QFile::copy(QStringLiteral(":/fonts/folderfont.ttf"),
                        dir.filePath(QStringLiteral("fonts/folderfont.ttf"))));
    // fonts.conf is written beside the fonts directory; its path goes to the second run through
    // FONTCONFIG_FILE.
    QFile config(dir.filePath(QStringLiteral("fonts.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The cache of the test's font directory is written first of all into a
    // directory that goes with it.
    config.write(QStringLiteral("<?xml version=\"1.0\"?>\n"
                                "<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                "<fontconfig>\n"
                                "<cachedir>%1</cachedir>\n"
                                "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
                                "%2\n"
                                "</fontconfig>\n")
                         .arg(dir.filePath(QStringLiteral("cache")).toHtmlEscaped(),
                              rule.replace(QLatin1String("{dir}"), dir.path().toHtmlEscaped()))
                         .toUtf8());
    // Closing flushes the file before the second run reads it.
    config.close();

    // Starts from this process's environment, so display and other settings carry over, then adds
    // the configuration file and the expected family.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FONTCONFIG_FILE"), config.fileName());
    environment.insert(QString::fromLatin1(fontBeforeVariable), wingdingsBefore);
    QProcess run;
    run.setProcessEnvironment(environment);
    // Merging the channels puts both the log and the error output of the second run into the
    // failure message.
    run.setProcessChannelMode(QProcess::MergedChannels);
    // Runs the same test program with a single test function named, so the second run performs
    // initTestCase and browseButtonsShowFolderSymbol.
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("browseButtonsShowFolderSymbol")});
    // Waits up to 60000 ms. waitForFinished returns false on timeout or if the program did not
    // start.
    QVERIFY(run.waitForFinished(60000));
    const QByteArray output = run.readAll();
    // Exit code 0 means the second run had no failing check. Otherwise its whole output becomes
    // the failure message.
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, output.constData());
}

// Creates the QApplication that widgets need and runs the test functions. The moc include supplies
// the meta-objects of the two Q_OBJECT classes declared in this file.
QTEST_MAIN(TestMainWinForm)
#include "test_mainwinform.moc"
