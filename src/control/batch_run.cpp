#include "control/batch_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "common/console.h"
#include "compress/block_pool.h"
#include "control/conversion_run.h"
#include "control/usage_screen.h"
#include "ima_usable_cores.h"
#include "platform/platform.h"

namespace {

// More files at once than this gain nothing on any machine this runs on.
constexpr int kMostJobs = 64;
// Without a figure from the system, a batch holds at most this.
constexpr std::int64_t kMemoryBudgetUnknown = std::int64_t{1} << 30;
constexpr const char* kOutOfMemory = "out of memory";
// The progress line is redrawn a few times a second.
constexpr std::chrono::milliseconds kRedrawInterval{250};

// A count as "%lld" takes it on every system.
long long Count(std::size_t count) {
  return static_cast<long long>(count);
}

struct TBatchState {
  std::vector<TBatchConversion>* Batch = nullptr;
  TBlockPool* Pool = nullptr;
  bool Quiet = false;
  bool ShowProgress = false;
  std::atomic<std::size_t> Next{0};  // the next conversion a job takes

  // Memory: what the files converted now may hold, and what they hold.
  std::mutex MemoryLock;
  std::condition_variable MemoryFreed;
  std::int64_t MemoryBudget = 0;
  std::int64_t MemoryHeld = 0;

  // The console, which one thread at a time writes to: the files' lines and the progress line.
  std::mutex ConsoleLock;
  std::size_t ProgressWidth = 0;  // characters of the progress line on the terminal; 0: none
  int OutputError = 0;            // of the first failed write to standard output
  std::atomic<bool> Stopping{false};
  std::size_t FilesDone = 0;
  std::vector<std::size_t> Failed;
  // A run-time error that ends the batch once every job has stopped, and its cause.
  bool Fatal = false;
  char FatalCause[256] = {};

  std::mutex DoneLock;
  std::condition_variable JobEnded;
  int JobsRunning = 0;
};

// Called with the console lock held.
void EraseProgress(TBatchState& state) {
  if (state.ProgressWidth == 0) return;
  std::string blank(state.ProgressWidth + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  platform::WriteStandardError(blank);
  state.ProgressWidth = 0;
}

// Called with the console lock held.
void DrawProgress(TBatchState& state) {
  const std::string line = FormatMessage("xapack: %lld of %lld files done, %lld blocks compressed",
                                         Count(state.FilesDone), Count(state.Batch->size()),
                                         Wide(state.Pool->BlocksDone()));
  // The counts only grow, so each line covers the one before it.
  std::string text(1, '\r');
  text += line;
  platform::WriteStandardError(text);
  state.ProgressWidth = line.size();
}

std::string Heading(const TBatchState& state, std::size_t index) {
  return FormatMessage("File %lld of %lld: %s", Count(index + 1), Count(state.Batch->size()),
                       (*state.Batch)[index].Title.c_str());
}

// Waits until the batch may hold bytes more (always when it holds nothing, so that a file
// larger than the budget still converts, alone); meanwhile the job's core goes to the others.
void AdmitMemory(TBatchState& state, std::int64_t bytes) {
  std::unique_lock<std::mutex> held(state.MemoryLock);
  auto fits = [&] {
    return state.MemoryHeld == 0 || state.MemoryHeld + bytes <= state.MemoryBudget;
  };
  if (!fits()) {
    state.Pool->GiveCore();
    state.MemoryFreed.wait(held, fits);
    state.Pool->HoldCore();
  }
  state.MemoryHeld += bytes;
}

void ReleaseMemory(TBatchState& state, std::int64_t bytes) {
  if (bytes == 0) return;
  {
    std::lock_guard<std::mutex> guard(state.MemoryLock);
    state.MemoryHeld -= bytes;
  }
  state.MemoryFreed.notify_all();
}

// A file has ended: its lines are printed together under its heading (under /quiet only when
// there is an error or a warning among them).
void FinishFile(TBatchState& state, std::size_t index, const TCollectedOutput& output) {
  std::lock_guard<std::mutex> guard(state.ConsoleLock);
  EraseProgress(state);
  if (!state.Quiet || !output.Lines.empty()) {
    const int error = PassOnCollected(Heading(state, index), output);
    if (error != 0 && state.OutputError == 0) {
      state.OutputError = error;
      state.Stopping = true;  // no new file starts; the run ends as the others do
    }
  }
  ++state.FilesDone;
  if (output.ErrorWritten) state.Failed.push_back(index);
}

// One job: takes the next conversion, runs it with its lines collected, until none is left.
void RunJob(TBatchState& state) {
  state.Pool->HoldCore();
  std::vector<TBatchConversion>& batch = *state.Batch;
  for (;;) {
    if (state.Stopping) break;
    const std::size_t index = state.Next.fetch_add(1);
    if (index >= batch.size()) break;
    TBatchConversion& conversion = batch[index];
    if (conversion.Refused) {
      // Reported before the batch started.
      std::lock_guard<std::mutex> guard(state.ConsoleLock);
      ++state.FilesDone;
      state.Failed.push_back(index);
      continue;
    }
    TCollectedOutput output = std::move(conversion.Lines);
    std::int64_t held = 0;
    TRunHooks hooks;
    hooks.Pool = state.Pool;
    hooks.BeforeLoading = [&](std::int64_t bytes) {
      AdmitMemory(state, bytes);
      held = bytes;
    };
    // What ends a single run at once (memory exhausted) ends the batch once its other jobs
    // have ended: this file's new file and sources went with the unwinding.
    bool fatal = false;
    char cause[sizeof state.FatalCause];  // the exception's text, which goes with it
    try {
      {
        TCollectOutput collect(output);
        RunConversion(conversion.Values, &hooks);
      }
      ReleaseMemory(state, held);
      held = 0;
      FinishFile(state, index, output);
    } catch (const std::bad_alloc&) {
      fatal = true;
      std::snprintf(cause, sizeof cause, "%s", kOutOfMemory);
    } catch (const std::exception& error) {
      fatal = true;
      std::snprintf(cause, sizeof cause, "%s", error.what());
    }
    ReleaseMemory(state, held);
    if (fatal) {
      // Nothing is allocated here: memory may be what ran out.
      std::lock_guard<std::mutex> guard(state.ConsoleLock);
      state.Fatal = true;
      std::memcpy(state.FatalCause, cause, sizeof cause);
      state.Stopping = true;
      break;
    }
  }
  state.Pool->GiveCore();
  {
    std::lock_guard<std::mutex> guard(state.DoneLock);
    --state.JobsRunning;
  }
  state.JobEnded.notify_all();
}

// A positive whole number, or 0.
int JobsValue(const std::string& text) {
  if (text.empty() || text.size() > 6) return 0;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// /jobs, /out and /list as given; false after the "Error: " line for one that is wrong.
bool CheckBatchValues(const TCommandLine& values, int& jobs) {
  jobs = 0;
  if (values.Jobs) {
    jobs = JobsValue(*values.Jobs);
    if (jobs < 1) {
      WriteLine(FormatMessage("Error: Option \"jobs\" needs a number of 1 or more, not \"%s\".",
                              values.Jobs->c_str()));
      return false;
    }
  }
  if (values.OutFolder && values.OutFolder->empty()) {
    WriteLine("Error: Option \"out\" needs a folder (/out:DIR).");
    return false;
  }
  if (values.ListFile && values.ListFile->empty()) {
    WriteLine("Error: Option \"list\" needs a file (/list:FILE, or /list:- for standard input).");
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::size_t> ConvertBatch(std::vector<TBatchConversion>& batch, int jobs, bool quiet) {
  // The count the compressor library starts its threads by: the affinity mask and, on Linux, a
  // control group's CPU quota.
  const int cores = imamgr::UsableCores();
  std::size_t runnable = 0;
  for (const TBatchConversion& conversion : batch) runnable += conversion.Refused ? 0 : 1;
  jobs = std::min(
      {jobs > 0 ? jobs : cores, kMostJobs, static_cast<int>(std::max<std::size_t>(runnable, 1))});

  TBatchState state;
  state.Batch = &batch;
  state.Quiet = quiet;
  state.ShowProgress = !state.Quiet && platform::StandardErrorIsTerminal();
  const std::uint64_t memory = platform::UsableMemoryBytes();
  state.MemoryBudget = memory > 0 ? static_cast<std::int64_t>(memory / 4) : kMemoryBudgetUnknown;
  TBlockPool pool(cores);
  state.Pool = &pool;

  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(jobs));
  for (int j = 0; j < jobs; ++j) {
    {
      std::lock_guard<std::mutex> guard(state.DoneLock);
      ++state.JobsRunning;
    }
    try {
      threads.emplace_back([&state] { RunJob(state); });
    } catch (const std::exception&) {
      // No thread (std::system_error) or no memory for it: fewer jobs than asked, or this
      // thread's alone.
      std::lock_guard<std::mutex> guard(state.DoneLock);
      --state.JobsRunning;
      break;
    }
  }
  if (threads.empty()) {
    state.JobsRunning = 1;
    RunJob(state);
  }
  {
    std::unique_lock<std::mutex> held(state.DoneLock);
    while (state.JobsRunning > 0) {
      state.JobEnded.wait_for(held, kRedrawInterval);
      if (state.ShowProgress && state.JobsRunning > 0) {
        std::lock_guard<std::mutex> guard(state.ConsoleLock);
        DrawProgress(state);
      }
    }
  }
  for (std::thread& thread : threads) thread.join();
  EraseProgress(state);
  if (state.Fatal) FatalRunTimeError(state.FatalCause);
  if (state.OutputError != 0) {
    FatalRunTimeError("cannot write to standard output: " + platform::ErrorText(state.OutputError));
  }
  std::sort(state.Failed.begin(), state.Failed.end());
  return state.Failed;
}

int RunBatch(const TCommandLine& values, const std::vector<std::string>& args) {
  int jobs = 0;
  if (!CheckBatchValues(values, jobs)) return 1;
  if (values.Each && values.EachFiles.empty() && !values.ListFile) {
    ShowUsage();
    return 2;
  }
  std::vector<TBatchConversion> batch;
  if (values.ListFile &&
      !ReadConversionList(*values.ListFile, ConversionOptionArguments(args), batch)) {
    return 1;
  }
  if (values.Each) AddEachConversions(values, batch);
  RefuseClashes(batch);
  // What was refused is reported before anything is converted.
  for (const TBatchConversion& conversion : batch) {
    if (conversion.Refused && !conversion.Lines.Lines.empty()) {
      if (int error = PassOnCollected("", conversion.Lines); error != 0) {
        FatalRunTimeError("cannot write to standard output: " + platform::ErrorText(error));
      }
    }
  }
  if (values.OutFolder) {
    if (int error = platform::MakeFolders(*values.OutFolder); error != 0) {
      WriteLine(FormatMessage("Error: Cannot make the folder \"%s\".", values.OutFolder->c_str()));
      WriteReason(*values.OutFolder, platform::ErrorText(error));
      return 1;
    }
  }
  SetQuiet(values.Quiet);
  const std::vector<std::size_t> failed = ConvertBatch(batch, jobs, values.Quiet);
  SetQuiet(false);
  const auto total = batch.size();
  WriteLine(FormatMessage("Converted %lld of %lld files; %lld failed.",
                          Count(total - failed.size()), Count(total), Count(failed.size())));
  for (std::size_t index : failed) WriteReason(batch[index].Title, "not converted");
  if (platform::ConsoleIsOwnWindow()) {
    // Started from a shortcut or by dropping files: the window closes as the program ends.
    WriteLine("Press a key to close this window.");
    platform::WaitForKeyPress();
  }
  if (batch.empty()) return 2;
  return failed.empty() ? 0 : 1;
}
