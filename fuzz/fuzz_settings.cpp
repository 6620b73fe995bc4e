// Arbitrary bytes as a settings file, loaded into a real main window as the
// load button does. Every run starts from the same window state, loaded from
// a file the window wrote itself; afterwards the widgets must hold what the
// file says (cut and clamped as the widgets do it) and the state rules must
// still hold.

#include "fuzzsupport.h"

#include "mainwintesting.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>

#include <new>

namespace {

// The one application and window of the whole fuzzing run.
class Fixture
{
public:
    Fixture() : access(window)
    {
        FUZZ_CHECK(dir.isValid());
        // The same port list on every machine.
        auto *ports = child<QComboBox>(window, QStringLiteral("cmbCOMPorts"));
        ports->clear();
        ports->addItems({QStringLiteral("ttyFUZZ0"), QStringLiteral("ttyFUZZ1")});
        window.show();
        QCoreApplication::processEvents();
        access.saveSettings(baselinePath());
        FUZZ_CHECK(answerer.seen.isEmpty());
    }

    QString baselinePath() const { return dir.filePath(QStringLiteral("baseline.ini")); }

    // A new name for every run: the INI reader caches files by name and can
    // miss a rewrite of the same size within one clock tick.
    QString nextInputPath() { return dir.filePath(QStringLiteral("input-%1.ini").arg(++runs)); }

    int argc = 1;
    char programName[14] = "fuzz_settings";
    char *argv[2] = {programName, nullptr};
    QApplication application{argc, argv};
    QTemporaryDir dir;
    MainWin window;
    MainWinTestAccess access;
    // Loading reports nothing; should a box ever open, it is answered
    // rather than left blocking the run.
    ModalAnswerer answerer;
    quint64 runs = 0;
};

template<class Widget>
Widget *widget(const MainWin &window, const char *name)
{
    return child<Widget>(window, QLatin1String(name));
}

bool checked(const MainWin &window, const char *name)
{
    return widget<QAbstractButton>(window, name)->isChecked();
}

// What a line edit shows for an entry: the text, cut at its maximum length.
void checkText(const QSettings &settings, const MainWin &window, const char *key, const char *name)
{
    const auto *edit = widget<QLineEdit>(window, name);
    const QString expected = settings.value(QLatin1String(key), QString()).toString();
    FUZZ_CHECK(edit->text() == expected.left(edit->maxLength()));
}

// What a spin box holds for an entry: the number clamped into its range.
void checkNumber(const QSettings &settings, const MainWin &window, const char *key,
                 const char *name, int defaultValue, bool isSerial = false)
{
    const auto *spinBox = widget<QSpinBox>(window, name);
    FUZZ_CHECK(spinBox->minimum() <= spinBox->value() && spinBox->value() <= spinBox->maximum());
    const QVariant value = settings.value(QLatin1String(key), defaultValue);
    const int number = isSerial ? int(value.toUInt()) : value.toInt();
    FUZZ_CHECK(spinBox->value() == qBound(spinBox->minimum(), number, spinBox->maximum()));
}

// A list keeps its entry unless the file names one it offers.
void checkChoice(const QSettings &settings, const MainWin &window, const char *key,
                 const char *name, const QString &before)
{
    const auto *comboBox = widget<QComboBox>(window, name);
    const QString wanted = settings.value(QLatin1String(key), QString()).toString();
    bool offered = false;
    for (int i = 0; i < comboBox->count(); ++i)
        offered = offered || comboBox->itemText(i) == wanted;
    FUZZ_CHECK(comboBox->currentText() == (offered ? wanted : before));
}

// Of two radio buttons, only a true value moves the choice, and the second
// key wins when both are true; two false values leave the buttons as they
// were, with none checked in a fresh window.
void checkPair(const QSettings &settings, const MainWin &window, const char *firstKey,
               const char *first, bool firstBefore, const char *secondKey, const char *second,
               bool secondBefore)
{
    const bool wantFirst = settings.value(QLatin1String(firstKey), false).toBool();
    const bool wantSecond = settings.value(QLatin1String(secondKey), true).toBool();
    FUZZ_CHECK(checked(window, first) == (!wantSecond && (wantFirst || firstBefore)));
    FUZZ_CHECK(checked(window, second) == (wantSecond || (!wantFirst && secondBefore)));
}

bool shown(const MainWin &window, const char *name)
{
    return !widget<QWidget>(window, name)->isHidden();
}

bool enabled(const MainWin &window, const char *name)
{
    return ownEnabled(widget<QWidget>(window, name));
}

// The choices that a file may leave as they were.
struct Before
{
    QString port;
    QString hardware;
    bool allSenders;
    bool dedicatedSender;
    bool allTargets;
    bool dedicatedTarget;
};

// Whether Qt can read the file's top-level values at all: a damaged
// serialized value makes it throw std::bad_alloc out of every read. The
// window then loads the lines that Qt can read; which ones those are only
// Qt's parser can tell, so such a file is held to the state rules alone.
bool readable(const QSettings &settings)
{
    try {
        settings.contains(QStringLiteral("WindowGeometry"));
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

Before takeBefore(const MainWin &window)
{
    return {widget<QComboBox>(window, "cmbCOMPorts")->currentText(),
            widget<QComboBox>(window, "cmbHardware")->currentText(),
            checked(window, "rbRecAll"),
            checked(window, "rbRecDedicated"),
            checked(window, "rbTargetAll"),
            checked(window, "rbTargetDedicated")};
}

// The widgets hold what the file says.
void checkValues(const QSettings &settings, const MainWin &window, const Before &before)
{
    checkChoice(settings, window, "hw_combo_selection", "cmbHardware", before.hardware);
    checkChoice(settings, window, "com_port", "cmbCOMPorts", before.port);
    checkText(settings, window, "ip_adr", "edtIP");
    checkText(settings, window, "dat_file", "edtFile1");
    checkText(settings, window, "bin_file", "edtFile2");
    checkText(settings, window, "hardware", "edtHardware");
    checkText(settings, window, "software_from", "edtSoftwareFrom");
    checkText(settings, window, "software_to", "edtSoftwareTo");
    checkText(settings, window, "do_not_send_packet", "edtDoNotSendPacket");
    checkNumber(settings, window, "ip_port", "numUDPPort", 45455);
    checkNumber(settings, window, "com_baud", "numBaudRate", 115200);
    checkNumber(settings, window, "sender_serial", "numRecSerial", 0, true);
    checkNumber(settings, window, "target_serial", "numTargetSerial", 0, true);
    checkNumber(settings, window, "enter_packet_timeout", "numEnterTimeout", 2500);
    checkNumber(settings, window, "init_packet_timeout", "numInitTimeout", 500);
    checkNumber(settings, window, "first_packet_timeout", "numPacket0Timeout", 160);
    checkNumber(settings, window, "generic_packet_timeout", "numPacketTimeout", 80);
    checkNumber(settings, window, "transfer_rounds", "numRounds", 1);
    checkNumber(settings, window, "packet_repeat_count", "numPacketRepeatCount", 0);
    checkNumber(settings, window, "packet_repeat_timeout", "numPacketRepeatTimeout", 10);
    checkPair(settings, window, "sender_all_anchors", "rbRecAll", before.allSenders,
              "sender_one_anchor", "rbRecDedicated", before.dedicatedSender);
    checkPair(settings, window, "target_all_devs", "rbTargetAll", before.allTargets,
              "target_one_dev", "rbTargetDedicated", before.dedicatedTarget);

    // Fresh software wins over any software; both follow the file.
    const bool freshSoftware = settings.value(QStringLiteral("fresh_software"), false).toBool();
    const bool anySoftware = settings.value(QStringLiteral("any_software"), false).toBool();
    FUZZ_CHECK(checked(window, "rbFreshSoftware") == freshSoftware);
    FUZZ_CHECK(checked(window, "rbAnySoftware") == (anySoftware && !freshSoftware));
    const bool freshHardware = settings.value(QStringLiteral("fresh_hardware"), false).toBool();
    FUZZ_CHECK(checked(window, "chkFreshHardware") == freshHardware);
    FUZZ_CHECK(checked(window, "chkDoNotSendPacket")
               == settings.value(QStringLiteral("do_not_send_packet_enabled"), false).toBool());
}

// The state rules, whatever the file held: COM direct only, the serial
// fields follow their choice, the version fields their boxes.
void checkStateRules(const MainWin &window)
{
    FUZZ_CHECK(checked(window, "rbCOMDirect"));
    FUZZ_CHECK(!checked(window, "rbUDPBroadcast") && !checked(window, "rbCOMBroadcast"));
    FUZZ_CHECK(!shown(window, "rbUDPBroadcast") && !shown(window, "rbCOMBroadcast"));
    FUZZ_CHECK(!shown(window, "grpSender") && !shown(window, "chkDoNotSendPacket"));
    const bool dedicatedSender = checked(window, "rbRecDedicated");
    FUZZ_CHECK(enabled(window, "numRecSerial") == dedicatedSender);
    FUZZ_CHECK(shown(window, "labRecSerial") == dedicatedSender);
    const bool dedicatedTarget = checked(window, "rbTargetDedicated");
    FUZZ_CHECK(enabled(window, "numTargetSerial") == dedicatedTarget);
    FUZZ_CHECK(shown(window, "labTargetSerial") == dedicatedTarget);
    const bool freshSoftware = checked(window, "rbFreshSoftware");
    const bool anyChecked = checked(window, "rbAnySoftware");
    FUZZ_CHECK(!(freshSoftware && anyChecked));
    FUZZ_CHECK(enabled(window, "edtSoftwareFrom") == (!freshSoftware && !anyChecked));
    const QString anyPattern(16, QLatin1Char('*'));
    const bool anyPatternGiven
            = widget<QLineEdit>(window, "edtSoftwareFrom")->text().left(16) == anyPattern;
    FUZZ_CHECK(shown(window, "labAnySoftware")
               == (!freshSoftware && (anyChecked || anyPatternGiven)));
    const bool freshHardware = checked(window, "chkFreshHardware");
    FUZZ_CHECK(enabled(window, "edtHardware") == !freshHardware);
    const bool noHardware = widget<QLineEdit>(window, "edtHardware")->text().isEmpty();
    FUZZ_CHECK(shown(window, "labNoHardware") == (noHardware && !freshHardware));
    FUZZ_CHECK(shown(window, "labFreshHardware") == freshHardware);
    FUZZ_CHECK(shown(window, "labFreshSoftware") == freshSoftware);
    FUZZ_CHECK(enabled(window, "btnLoadFromFile") && enabled(window, "btnLoadDefaults"));
    FUZZ_CHECK(widget<QWidget>(window, "btnPrepare")->styleSheet() == redStyle);

    // Whatever geometry the file held, the window keeps to a size that Qt
    // can paint and to its size limits; maximized or full screen it takes
    // the screen's size, which may be below its minimum.
    const QSize size = window.size();
    FUZZ_CHECK(size.width() <= 16384 && size.height() <= 16384);
    FUZZ_CHECK(size.width() <= window.maximumWidth() && size.height() <= window.maximumHeight());
    if (!(window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        FUZZ_CHECK(size.width() >= window.minimumWidth());
        FUZZ_CHECK(size.height() >= window.minimumHeight());
    }
}

bool writeInput(const QString &path, const uint8_t *data, size_t size)
{
    return writeFile(path, QByteArray(reinterpret_cast<const char *>(data), int(size)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    MainWin &window = fixture.window;
    MainWinTestAccess &access = fixture.access;

    access.loadSettings(fixture.baselinePath());
    access.settingsChanged() = false;
    access.updateUi();
    QCoreApplication::processEvents();
    const Before before = takeBefore(window);

    // As the load button does it, less the file dialog.
    const QString path = fixture.nextInputPath();
    FUZZ_CHECK(writeInput(path, data, size));
    access.loadSettings(path);
    access.settingsChanged() = true;
    access.updateUi();
    QCoreApplication::processEvents();

    {
        const QSettings settings(path, QSettings::IniFormat);
        if (readable(settings))
            checkValues(settings, window, before);
    }
    checkStateRules(window);
    // Loading reports nothing, whatever the file holds.
    FUZZ_CHECK(fixture.answerer.seen.isEmpty());
    QFile::remove(path);
    return 0;
}
