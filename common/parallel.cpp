/*
 * Runs start and finish for each item on the calling thread in index order, and work on worker
 * threads, at most workers at a time. The calling thread holds the mutex while it decides what to
 * do next, and drops it around every callback and join. Workers set done and lower running under
 * the same mutex, then wake the caller through changed. finished is the next index to finish and
 * next is the next to start, so finish(i) waits for work(i) even when later items ended first.
 */
#include "parallel.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The upper bound for parallelWorkers, however many cores the system reports.
constexpr unsigned kMostWorkers = 4;

}  // namespace

unsigned parallelWorkers() {
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1,
    // and turns 16 cores into 4.
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMostWorkers);
}

void runInOrder(std::size_t count, unsigned workers, const std::function<bool(std::size_t)>& start,
                const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& finish) {
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            if (start(i)) {
                work(i);
            }
            finish(i);
        }
        return;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<char> done(count, 0);
    std::vector<std::thread> threads(count);
    unsigned running = 0;
    std::size_t next = 0;
    std::size_t finished = 0;
    std::unique_lock<std::mutex> lock(mutex);
    while (finished < count) {
        // Finishing is checked first, so the earliest item's output is not held back while more
        // items start.
        if (done[finished] != 0) {
            const std::size_t i = finished++;
            lock.unlock();
            if (threads[i].joinable()) {
                threads[i].join();
            }
            finish(i);
            lock.lock();
            continue;
        }
        if (next < count && running < workers) {
            const std::size_t i = next++;
            lock.unlock();
            const bool go = start(i);
            lock.lock();
            // A skipped item counts as done at once, so the finish loop reaches it without a
            // thread.
            if (!go) {
                done[i] = 1;
                continue;
            }
            ++running;
            lock.unlock();
            bool threaded = true;
            try {
                // The lambda captures the locals by reference; that holds up because every thread
                // is joined before finished reaches count and the function returns.
                threads[i] = std::thread([&, i] {
                    work(i);
                    std::lock_guard<std::mutex> guard(mutex);
                    done[i] = 1;
                    --running;
                    changed.notify_all();
                });
            } catch (const std::system_error&) {
                threaded = false;  // no thread to be had: this one works here
                // done and running are updated only after the lock is taken again below, as the
                // thread would have done.
                work(i);
            }
            lock.lock();
            if (!threaded) {
                done[i] = 1;
                --running;
            }
            continue;
        }
        // Nothing can finish or start yet: wait until a worker reports an item done.
        changed.wait(lock);
    }
}
