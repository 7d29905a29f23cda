// Independent items of a list worked on a few at a time, while everything
// that must stay in the list's order (what is printed and logged, work on a
// shared connection) happens on the calling thread, item after item.
#ifndef OVIX_COMMON_PARALLEL_H
#define OVIX_COMMON_PARALLEL_H

#include <cstddef>
#include <functional>

// How many items are worked on at once: the number of cores, at least 1
// and at most 4.
unsigned parallelWorkers();

// For every i of [0, count): start(i) runs on the calling thread, then
// work(i) on a thread of its own, at most workers at a time, then finish(i)
// on the calling thread, in the order of i, once work(i) ended. start(i)
// returns false to leave work(i) out (finish(i) still runs). With one worker
// (or when no thread can be started) everything runs on the calling thread,
// one item after the other. work must not use what the calling thread uses
// meanwhile: a Reporter, a LogFile, a database connection.
void runInOrder(std::size_t count, unsigned workers, const std::function<bool(std::size_t)>& start,
                const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& finish);

#endif
