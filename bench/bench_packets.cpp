// Throughput of the checksum and the packet cipher, and time and peak memory
// of building the packet store, printed side by side with their targets.
//
// Two kinds of figure need a process of their own, which this program starts
// as a child of itself:
// - OpenSSL without AES-NI: OpenSSL reads OPENSSL_ia32cap once, while the
//   library loads, so the variable must be in the environment at exec time.
// - Peak memory: VmHWM of a fresh process, reset just before the BIN is
//   allocated, so that nothing freed by an earlier case is reused or counted.

#include "aes.h"
#include "aescipher.h"
#include "checksum.h"
#include "cipherkey.h"
#include "zavoltupdate.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QVector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr qint64 kib = 1024;
constexpr qint64 mib = 1024 * kib;
constexpr double megabyte = 1e6;

// OpenSSL's capability mask that clears AES-NI and PCLMULQDQ.
const char noAesNiMask[] = "~0x200000200000000";
// Bit 57 of the first capability word is AES-NI.
constexpr int aesNiBit = 57;

constexpr qint64 throughputBufferSize = 4 * mib;
constexpr qint64 minimumTrialNs = 200 * 1000 * 1000;
constexpr int throughputTrials = 3;

// Targets for the 1 MiB BIN.
constexpr double recordsTargetMs = 100;
constexpr double framesTargetMs = 300;
constexpr double memoryFactor = 1.2;

QByteArray benchKey()
{
    QByteArray key(CipherKey::keySize, Qt::Uninitialized);
    for (int i = 0; i < key.size(); ++i)
        key[i] = char(0x60 + i);
    return key;
}

QByteArray benchIv()
{
    QByteArray iv(CipherKey::ivSize, Qt::Uninitialized);
    for (int i = 0; i < iv.size(); ++i)
        iv[i] = char(0xA0 + i);
    return iv;
}

// Bytes that are not all alike, so nothing can take a short cut on them.
QByteArray patternBytes(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    quint32 state = 0x12345678;
    for (char &byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return bytes;
}

template<typename T>
T median(QVector<T> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Best of a few trials, each running whole passes for at least 200 ms, after
// one pass to warm the caches.
template<typename Pass>
double throughputMBps(qint64 bytesPerPass, Pass pass)
{
    pass();
    double best = 0;
    for (int trial = 0; trial < throughputTrials; ++trial) {
        QElapsedTimer timer;
        timer.start();
        qint64 passes = 0;
        qint64 elapsed = 0;
        do {
            pass();
            ++passes;
            elapsed = timer.nsecsElapsed();
        } while (elapsed < minimumTrialNs);
        best = std::max(best, double(bytesPerPass) * passes / megabyte / (elapsed / 1e9));
    }
    return best;
}

double openSslMBps()
{
    const QByteArray key = benchKey();
    const QByteArray iv = benchIv();
    QByteArray buffer = patternBytes(throughputBufferSize);
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
            EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                       reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(iv.constData()));
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    auto *data = reinterpret_cast<unsigned char *>(buffer.data());
    return throughputMBps(buffer.size(), [&] {
        int written = 0;
        EVP_EncryptUpdate(context.get(), data, &written, data, buffer.size());
    });
}

// Whether OpenSSL's capability vector, as it was set up at load, has AES-NI.
bool openSslUsesAesNi()
{
    const QByteArray info = OPENSSL_info(OPENSSL_INFO_CPU_SETTINGS);
    const QByteArray prefix = "OPENSSL_ia32cap=0x";
    const int start = info.indexOf(prefix);
    if (start < 0)
        return false;
    const int from = start + prefix.size();
    const int end = info.indexOf(':', from);
    bool ok = false;
    const quint64 capabilities = info.mid(from, end < 0 ? -1 : end - from).toULongLong(&ok, 16);
    return ok && (capabilities >> aesNiBit & 1);
}

struct BuildFigures
{
    double totalMs = 0; // the whole prepare()
    double framesMs = 0; // UDP only: the frame phase after the records
    qint64 peakBytes = -1; // growth of VmHWM across the build, -1 if unknown
    qint64 storeBytes = 0; // records and, for UDP, frames
};

// A value of /proc/self/status in bytes, -1 if missing.
qint64 statusBytes(const QByteArray &field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field + ':')) {
            const QList<QByteArray> parts = line.mid(field.size() + 1).simplified().split(' ');
            return parts.value(0).toLongLong() * kib; // the kernel reports kB
        }
    }
    return -1;
}

// Lowers VmHWM to the present resident size (Linux 4.0 and later).
bool resetPeakResident()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// transport 1 builds the records (COM), transport 0 the records and the UDP
// frames. The first build is the one whose memory is measured.
BuildFigures measureBuild(int transport, qint64 binSize, int repetitions)
{
    const int mode = transport == 0 ? 0 : 1;
    {
        // Fault in the code and the allocator's first arenas before measuring.
        ZavoltUpdate warmUp(mode, transport);
        warmUp.setBinData(QByteArray(ZavoltUpdate::blockSize, 'w'));
        warmUp.prepare();
    }

    const bool peakKnown = resetPeakResident();
    const qint64 residentBefore = statusBytes("VmRSS");

    BuildFigures figures;
    QVector<double> totals;
    QVector<double> frames;
    const QByteArray dat = patternBytes(ZavoltUpdate::blockSize);
    const QByteArray bin = patternBytes(binSize);
    for (int run = 0; run < repetitions; ++run) {
        ZavoltUpdate engine(mode, transport);
        engine.setDatData(dat);
        engine.setBinData(bin);

        QElapsedTimer timer;
        qint64 framesStartNs = 0;
        int configureCount = 0;
        // The UDP build announces the packet count a second time when it
        // turns from the records to the frames.
        QObject::connect(&engine, &ZavoltUpdate::ConfigureProgress, [&](int) {
            if (++configureCount == 2)
                framesStartNs = timer.nsecsElapsed();
        });
        timer.start();
        if (!engine.prepare())
            qFatal("prepare() failed for a BIN of %lld bytes", binSize);
        const qint64 totalNs = timer.nsecsElapsed();

        totals.append(totalNs / 1e6);
        frames.append(framesStartNs ? (totalNs - framesStartNs) / 1e6 : 0);
        const qint64 peakResident = run == 0 && peakKnown ? statusBytes("VmHWM") : -1;
        if (peakResident >= 0 && residentBefore >= 0)
            figures.peakBytes = peakResident - residentBefore;
    }
    figures.totalMs = median(totals);
    figures.framesMs = median(frames);

    const qint64 packetCount
            = 2 + (binSize + ZavoltUpdate::blockSize - 1) / ZavoltUpdate::blockSize;
    // A record is its 32-bit length and room for the longest packet, padded
    // to the alignment of the length.
    const qint64 recordSize
            = (sizeof(quint32) + ZavoltUpdate::initPacketSize + alignof(quint32) - 1)
            / alignof(quint32) * alignof(quint32);
    figures.storeBytes = packetCount * recordSize
            + (transport == 0 ? packetCount * ZavoltUpdate::udpFrameSize : 0);
    return figures;
}

// Runs this program again with the given arguments and returns the numbers it
// printed, or an empty list on failure. The child gets OPENSSL_ia32cap only
// when ia32cap is given.
QList<QByteArray> runChild(const QStringList &arguments, const QString &ia32cap = {})
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("OPENSSL_ia32cap"));
    if (!ia32cap.isEmpty())
        env.insert(QStringLiteral("OPENSSL_ia32cap"), ia32cap);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit
        || child.exitCode() != 0)
        return {};
    return child.readAllStandardOutput().simplified().split(' ');
}

const char *verdict(bool ok)
{
    return ok ? "ok" : "MISSED";
}

QString megabytes(qint64 bytes)
{
    return QString::number(bytes / megabyte, 'f', 2) + QStringLiteral(" MB");
}

void printThroughput()
{
    std::printf("Throughput (MB = 10^6 bytes; best of %d trials of at least %lld ms)\n",
                throughputTrials, minimumTrialNs / 1000000);

    QByteArray buffer = patternBytes(throughputBufferSize);
    char *data = buffer.data();
    const int size = buffer.size();

    volatile quint32 crcSink = 0; // keeps the CRC from being optimised away
    const double crc = throughputMBps(size, [&] { crcSink = VXQtLibCore::crc32Mpeg2(data, size); });
    std::printf("  %-50s %9.1f MB/s\n", "crc32Mpeg2, 4 MiB buffer", crc);

    for (const int region : {512, 1456}) {
        const double rate = throughputMBps(size - size % region, [&] {
            for (int offset = 0; offset + region <= size; offset += region)
                AesCipher::encryptInPlace(data + offset, quint64(region));
        });
        std::printf(
                "  %-50s %9.1f MB/s\n",
                qPrintable(
                        QStringLiteral("AesCipher::encryptInPlace, %1-byte regions").arg(region)),
                rate);
    }

    const QByteArray key = benchKey();
    const QByteArray iv = benchIv();
    const double ours = throughputMBps(size, [&] {
        aesCbcEncrypt(reinterpret_cast<const quint8 *>(iv.constData()),
                      reinterpret_cast<quint8 *>(data), quint32(size / 16),
                      reinterpret_cast<const quint8 *>(key.constData()));
    });
    std::printf("  %-50s %9.1f MB/s\n", "aesCbcEncrypt (our module), 4 MiB buffer", ours);

    const double withAesNi = openSslMBps();
    std::printf("  %-50s %9.1f MB/s  %6.1fx our module%s\n",
                "OpenSSL EVP aes-256-cbc, 4 MiB, hardware AES", withAesNi, withAesNi / ours,
                openSslUsesAesNi() ? "" : "  (AES-NI NOT in use here)");

    const QList<QByteArray> child
            = runChild({QStringLiteral("--openssl-child")}, QLatin1String(noAesNiMask));
    if (child.size() < 2) {
        std::printf("  OpenSSL without AES-NI: the child process failed\n");
    } else {
        const double withoutAesNi = child.at(0).toDouble();
        const bool aesNiOff = child.at(1) == "0";
        std::printf("  %-50s %9.1f MB/s  %6.1fx our module\n",
                    "OpenSSL EVP aes-256-cbc, 4 MiB, no AES-NI", withoutAesNi, withoutAesNi / ours);
        std::printf("    (child process with OPENSSL_ia32cap=%s: AES-NI %s in its capability "
                    "vector; hardware path %.1fx faster)\n",
                    noAesNiMask, aesNiOff ? "cleared" : "STILL SET", withAesNi / withoutAesNi);
    }
}

void printBuilds()
{
    std::printf("\nPacket building (time: median of the builds, each prepare() of a new engine; "
                "peak: growth of VmHWM from before the BIN is allocated, in a fresh child process "
                "per case)\n");
    const char *const columns = "  %-28s %4s %10s  %-14s %10s %14s  %s\n";
    std::printf(columns, "case", "runs", "time", "target", "peak", "BIN+DAT+store", "limit (x1.2)");

    struct Case
    {
        const char *name;
        int transport;
        qint64 binSize;
        int repetitions;
    };
    const Case cases[] = {
            {"records (COM), 1 MiB", 1, 1 * mib, 5},
            {"records+frames (UDP), 1 MiB", 0, 1 * mib, 5},
            {"records (COM), 16 MiB", 1, 16 * mib, 1},
            {"records+frames (UDP), 16 MiB", 0, 16 * mib, 1},
    };
    for (const Case &c : cases) {
        const QList<QByteArray> child
                = runChild({QStringLiteral("--build-child"), QString::number(c.transport),
                            QString::number(c.binSize), QString::number(c.repetitions)});
        if (child.size() < 4) {
            std::printf("  %-28s the child process failed\n", c.name);
            continue;
        }
        const double totalMs = child.at(0).toDouble();
        const double framesMs = child.at(1).toDouble();
        const qint64 peak = child.at(2).toLongLong();
        const qint64 budget = c.binSize + ZavoltUpdate::blockSize + child.at(3).toLongLong();

        QString target = QStringLiteral("-");
        if (c.binSize == 1 * mib) {
            const double limit = c.transport == 0 ? framesTargetMs : recordsTargetMs;
            target = QStringLiteral("< %1 ms %2").arg(limit).arg(verdict(totalMs < limit));
        }
        const QString peakText = peak < 0 ? QStringLiteral("n/a") : megabytes(peak);
        const QString limitText = peak < 0
                ? QStringLiteral("-")
                : QStringLiteral("%1 %2").arg(megabytes(qint64(memoryFactor * budget)),
                                              verdict(peak <= memoryFactor * budget));
        std::printf(columns, c.name, qPrintable(QString::number(c.repetitions)),
                    qPrintable(QString::number(totalMs, 'f', 1) + QStringLiteral(" ms")),
                    qPrintable(target), qPrintable(peakText), qPrintable(megabytes(budget)),
                    qPrintable(limitText));
        if (c.transport == 0)
            std::printf("  %-28s %4s %7.1f ms  (the frames alone, after the records)\n", "", "",
                        framesMs);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!CipherKey::configure(benchKey(), benchIv()))
        qFatal("cannot configure the benchmark key");

    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QLatin1String("--openssl-child")) {
        std::printf("%.3f %d\n", openSslMBps(), openSslUsesAesNi() ? 1 : 0);
        return 0;
    }
    if (arguments.value(1) == QLatin1String("--build-child") && arguments.size() == 5) {
        const BuildFigures figures
                = measureBuild(arguments.at(2).toInt(), arguments.at(3).toLongLong(),
                               std::max(1, arguments.at(4).toInt()));
        std::printf("%.3f %.3f %lld %lld\n", figures.totalMs, figures.framesMs, figures.peakBytes,
                    figures.storeBytes);
        return 0;
    }

    std::printf("Targets are reported, never enforced: a MISSED figure fails nothing.\n\n");
    printThroughput();
    printBuilds();
    return 0;
}
