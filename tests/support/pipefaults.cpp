/*
 * Test helpers that each run a thread beside the code under test. PipeRescuer waits out its grace
 * period, then tries every 5 ms to open the pipe's write end. PathSwapper keeps moving one of two
 * files over a path. Each destructor sets done and joins the thread.
 */
#include "pipefaults.h"

#include <QFile>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

PipeRescuer::PipeRescuer(const QString &path, int graceMs)
    : path(QFile::encodeName(path)), thread([this, graceMs] { run(graceMs); })
{ }

PipeRescuer::~PipeRescuer()
{
    {
        // Set under the mutex so run() cannot check done and then miss the notify before it
        // sleeps.
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    stopRequested.notify_all();
    thread.join();
}

void PipeRescuer::run(int graceMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (stopRequested.wait_for(lock, std::chrono::milliseconds(graceMs), [this] { return done; }))
        return;
    // Opening the write end lets a reader stuck in open() go on, and the close that follows gives
    // it end of file.
    while (!stopRequested.wait_for(lock, std::chrono::milliseconds(5), [this] { return done; })) {
        // Without a reader this fails at once, with one it succeeds.
        const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            needed = true;
            ::close(fd);
        }
    }
}

PathSwapper::PathSwapper(const QString &path, const QString &first, const QString &second)
    : path(QFile::encodeName(path)),
      sources{QFile::encodeName(first), QFile::encodeName(second)},
      thread([this] { run(); })
{ }

PathSwapper::~PathSwapper()
{
    done = true;
    thread.join();
}

void PathSwapper::run()
{
    // Linking and then renaming leaves each source in place for the next round.
    const QByteArray staging = path + ".new";
    for (int i = 0; !done; ++i) {
        // A second name for either, then moved over the path in one step.
        if (::link(sources[i % 2].constData(), staging.constData()) == 0
            && ::rename(staging.constData(), path.constData()) == 0)
            ++swapCount;
    }
    ::unlink(staging.constData());
}
