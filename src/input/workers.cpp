// The worker pool: jthreads that wait for a job, take its parts through an
// atomic counter, and are joined when the pool goes away at the end of the
// run, also when only some of them could be started.
#include "input/workers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace {

// More workers gain nothing on memory that is already busy.
constexpr int MAX_THREADS = 8;

// Waits a worker or the calling thread spins through before it sleeps:
// the next chunk's job comes within microseconds, and waking a sleeping
// thread costs more than that.
constexpr int SPINS = 4000;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class Pool {
 public:
  // Posts the job; false when no worker could be started for it.
  bool post(size_t parts, int workers, const std::function<void(size_t)>& job) {
    start(std::min(workers, MAX_THREADS - 1));
    if (started_ == 0) return false;
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [this] { return busy_ == 0; });
      job_ = &job;
      parts_ = parts;
      done_ = 0;
      next_ = 0;
      posted_.store(posted_ + 1, std::memory_order_release);
    }
    wake_.notify_all();
    return true;
  }
  // Takes parts of the posted job beside the workers, then waits until
  // every part is done.
  void finish(const std::function<void(size_t)>& job) {
    size_t mine = take_parts(job, parts_);
    std::unique_lock lock(mutex_);
    done_ += mine;
    if (!finished()) {
      lock.unlock();
      for (int k = 0; k < SPINS && !finished(); k++) pause();
      lock.lock();
      idle_.wait(lock, [this] { return finished(); });
    }
    job_ = nullptr;
  }
  int64_t jobs() const { return posted_; }

 private:
  bool finished() const { return done_ == parts_ && busy_ == 0; }

  // Starts workers until there are `count`; as many as the system gives.
  void start(int count) {
    while (started_ < count) {
      try {
        workers_.emplace_back(
            [this](std::stop_token stop) { work(std::move(stop)); });
      } catch (const std::exception&) {
        return;  // no thread or no memory: the ones there do the work
      }
      started_++;
    }
  }

  size_t take_parts(const std::function<void(size_t)>& job, size_t parts) {
    size_t taken = 0;
    for (size_t i; (i = next_.fetch_add(1)) < parts; taken++) job(i);
    return taken;
  }

  void work(std::stop_token stop) {
    int64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      lock.unlock();
      for (int k = 0;
           k < SPINS && posted_.load(std::memory_order_acquire) == seen &&
           !stop.stop_requested();
           k++)
        pause();
      lock.lock();
      wake_.wait(lock, stop, [&] { return posted_ != seen && job_; });
      if (stop.stop_requested()) return;
      seen = posted_;
      const std::function<void(size_t)>& job = *job_;
      size_t parts = parts_;
      busy_++;
      lock.unlock();
      size_t taken = take_parts(job, parts);
      lock.lock();
      busy_--;
      done_ += taken;
      if (finished()) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;  // a job was posted
  std::condition_variable idle_;      // the workers left a job
  // Changed under the mutex; atomic so that a spinning thread may look.
  const std::function<void(size_t)>* job_ = nullptr;
  size_t parts_ = 0;
  std::atomic<size_t> done_{0};
  std::atomic<int> busy_{0};        // workers inside the job
  std::atomic<int64_t> posted_{0};  // jobs posted
  std::atomic<size_t> next_{0};
  int started_ = 0;
  // Last, so that the workers are stopped and joined before the rest goes.
  std::vector<std::jthread> workers_;
};

Pool& pool() {
  static Pool the_pool;
  return the_pool;
}

}  // namespace

void run_parts(size_t parts, int threads,
               const std::function<void(size_t)>& job) {
  if (parts == 0) return;
  int workers = std::min(threads, static_cast<int>(parts)) - 1;
  if (workers < 1 || !pool().post(parts, workers, job)) {
    for (size_t i = 0; i < parts; i++) job(i);
    return;
  }
  pool().finish(job);
}

bool post_parts(size_t parts, int workers,
                const std::function<void(size_t)>& job) {
  return workers >= 1 && parts > 0 && pool().post(parts, workers, job);
}

void finish_parts(const std::function<void(size_t)>& job) {
  pool().finish(job);
}

int64_t parallel_jobs() { return pool().jobs(); }

int scan_threads() {
  static const int threads = [] {
    cpu_set_t allowed;
    int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                    ? CPU_COUNT(&allowed)
                    : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, MAX_THREADS);
  }();
  return threads;
}
