/*
 * Runs GTK on one detached thread and hands it work as sources of its main loop. Start launches
 * Run and waits until gtk_init_check has settled the state, which does not change after that. From
 * then on Call sleeps until its job is marked done, while Post leaves a heap copy of the work for
 * RunPostedJob to free.
 */
#include "XrUiThread.h"

#include <gtk/gtk.h>

#include <memory>
#include <thread>

namespace kelvra::xr {

namespace {

std::thread::id uiThreadId;

struct TCallJob {
  std::function<void()> work;
  std::mutex mutex;
  std::condition_variable done;
  bool isDone = false;
};

gboolean RunCallJob(gpointer data) {
  auto* job = static_cast<TCallJob*>(data);
  job->work();
  {
    std::lock_guard<std::mutex> lock(job->mutex);
    job->isDone = true;
  }
  job->done.notify_one();
  return G_SOURCE_REMOVE;
}

gboolean RunPostedJob(gpointer data) {
  // Takes over the function that Post allocated and frees it when the job returns.
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
  (*work)();
  return G_SOURCE_REMOVE;
}

}  // namespace

TXrUiThread& TXrUiThread::Instance() {
  static TXrUiThread* thread = new TXrUiThread();  // lives as long as its thread: never freed
  return *thread;
}

bool TXrUiThread::Start() {
  std::unique_lock<std::mutex> lock(mutex);
  if (state == TState::kNotStarted) {
    state = TState::kStarting;
    std::thread([this] { Run(); }).detach();
  }
  // A second thread that arrives while GTK is starting waits here too, instead of launching
  // another UI thread.
  changed.wait(lock, [this] { return state != TState::kStarting; });
  return state == TState::kRunning;
}

void TXrUiThread::Run() {
  uiThreadId = std::this_thread::get_id();
  const bool hasDisplay = gtk_init_check(nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex);
    state = hasDisplay ? TState::kRunning : TState::kFailed;
  }
  changed.notify_all();
  if (!hasDisplay) return;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);  // never quits
}

bool TXrUiThread::IsStarted() {
  std::lock_guard<std::mutex> lock(mutex);
  return state == TState::kRunning;
}

bool TXrUiThread::IsUiThread() const { return std::this_thread::get_id() == uiThreadId; }

void TXrUiThread::Call(const std::function<void()>& work) {
  // Queued from the UI thread itself, the job would wait for the very loop that this call is
  // blocking.
  if (IsUiThread()) {
    work();
    return;
  }
  TCallJob job;
  job.work = work;
  g_idle_add_full(G_PRIORITY_DEFAULT, RunCallJob, &job, nullptr);
  std::unique_lock<std::mutex> lock(job.mutex);
  job.done.wait(lock, [&job] { return job.isDone; });
}

void TXrUiThread::Post(std::function<void()> work) {
  auto* owned = new std::function<void()>(std::move(work));
  g_idle_add_full(G_PRIORITY_DEFAULT, RunPostedJob, owned, nullptr);
}

}  // namespace kelvra::xr
