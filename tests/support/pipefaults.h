// Named pipes where a file is expected: a guard for readers that must not
// wait for a pipe's writer, and a path that keeps turning into a pipe.
#ifndef PIPEFAULTS_H
#define PIPEFAULTS_H

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Frees a reader stuck in open() on the named pipe at path, so that its test
// fails instead of hanging: once graceMs have passed while the rescuer lives,
// it opens the pipe's write end as soon as a reader has it open. A reader
// that does not wait has long closed the pipe by then, so wasNeeded() tells
// that one waited.
class PipeRescuer
{
public:
    explicit PipeRescuer(const QString &path, int graceMs = 5000);
    ~PipeRescuer();
    PipeRescuer(const PipeRescuer &) = delete;
    PipeRescuer &operator=(const PipeRescuer &) = delete;

    bool wasNeeded() const { return needed; }

private:
    void run(int graceMs);

    const QByteArray path;
    std::mutex mutex;
    std::condition_variable stopRequested;
    bool done = false;
    std::atomic<bool> needed{false};
    std::thread thread;
};

// Swaps the file at path for another and back, over and over while it lives,
// each time in one rename, so that the path always names one of the two. The
// second is meant to be a named pipe.
class PathSwapper
{
public:
    PathSwapper(const QString &path, const QString &first, const QString &second);
    ~PathSwapper();
    PathSwapper(const PathSwapper &) = delete;
    PathSwapper &operator=(const PathSwapper &) = delete;

    int swaps() const { return swapCount; }

private:
    void run();

    const QByteArray path;
    const QByteArray sources[2];
    std::atomic<bool> done{false};
    std::atomic<int> swapCount{0};
    std::thread thread;
};

#endif // PIPEFAULTS_H
