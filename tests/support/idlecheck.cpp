/*
 * Compares the process's CPU time during an event-loop wait with the wall time of that wait.
 */
#include "idlecheck.h"

#include <QElapsedTimer>
#include <QTest>

#include <ctime>

namespace {

qint64 processCpuNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

bool idlesFor(int ms, QString *figures)
{
    const qint64 cpuStart = processCpuNs();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(ms);
    const qint64 cpuNs = processCpuNs() - cpuStart;
    const qint64 wallNs = wall.nsecsElapsed();
    *figures = QStringLiteral("%1 ms of CPU in %2 ms").arg(cpuNs / 1000000).arg(wallNs / 1000000);
    // Both figures cover the same wait, e.g. 300 ms of wall time passes only with under 150 ms of
    // CPU.
    return cpuNs < wallNs / 2;
}
