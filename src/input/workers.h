// A few worker threads kept for the whole run, that take the parts of one
// job at a time beside the calling thread: the parallel reads and the
// parallel count start threads once, not once a chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Runs job(0) .. job(parts - 1), each once, on the calling thread and on
// up to `threads` - 1 workers, and returns when every part is done. The
// workers are started at the first job that can use them (never for a job
// of one part or with one thread) and kept; where none can be started the
// calling thread does every part. A job must not throw. Called from one
// thread only.
void run_parts(size_t parts, int threads,
               const std::function<void(size_t part)>& job);

// Starts job(0) .. job(parts - 1) on up to `workers` workers and returns
// at once, so that the calling thread can work beside them; false (and
// nothing started) when no worker can be had. A posted job is ended by
// finish_parts with the same job, which takes the parts left on the
// calling thread and waits for the workers; nothing else may be posted
// before.
bool post_parts(size_t parts, int workers,
                const std::function<void(size_t part)>& job);
void finish_parts(const std::function<void(size_t part)>& job);

// Jobs handed to the workers so far in this process: for tests that a
// small read or count starts no thread.
int64_t parallel_jobs();

// Threads the parallel reads and counts may use: the cores this process
// may run on, a few at most.
int scan_threads();
