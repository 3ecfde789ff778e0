// Every line the tool writes goes through here. Standard output is passed on line by line,
// whatever it is (terminal, file or pipe). A failed write is a run-time error: the run ends at
// once with a report on standard error and exit status 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Writes text and the platform line end; a failure ends the run.
void WriteLine(std::string_view text);
// Writes text without a line end; a failure ends the run.
void WriteText(std::string_view text);
// Writes text and the line end and returns whether that worked, without ending the run (the XA
// write sequence counts a failed progress line as one of its own failures).
bool TryWriteLine(std::string_view text);

// Writes "<program>: <subject>: <reason>" and the line end to standard error: why the "Error: "
// line just written came about, where the system or a library says. Best effort, like every write
// to standard error.
void WriteReason(std::string_view subject, std::string_view reason);

// Under /quiet: the lines of a run that are neither "Error: " nor "Warning: " lines are left out
// (TryWriteLine still succeeds). Only a run's own lines go through this filter's callers: the
// usage screen and the versions are written in full.
void SetQuiet(bool quiet);

// One line meant for standard output or standard error, collected instead of written.
struct TCollectedLine {
  bool ToStandardError = false;
  std::string Text;    // without its line end
  bool Ended = false;  // a line end follows (false: WriteText's pieces, still open)
};
// The lines of one conversion of a batch, in their order, to be printed together when it ends.
struct TCollectedOutput {
  std::vector<TCollectedLine> Lines;
  bool ErrorWritten = false;  // an "Error: " line is among them
};

// While one lives, this thread's WriteLine, WriteText, TryWriteLine and WriteReason add their
// lines to output instead of writing them (and a line of output never fails). Other threads
// write as before.
class TCollectOutput {
 public:
  explicit TCollectOutput(TCollectedOutput& output);
  ~TCollectOutput();
  TCollectOutput(const TCollectOutput&) = delete;
  TCollectOutput& operator=(const TCollectOutput&) = delete;

 private:
  TCollectedOutput* previous_;
};

// Writes heading (when not empty) as a line, then the collected lines, each to its stream, in
// their order. Never ends the run: returns 0 or the error number of a failed write to standard
// output, which the caller reports. One thread at a time.
int PassOnCollected(std::string_view heading, const TCollectedOutput& output);

// The program's name that starts a run-time error's report: "xapack" unless set. name must
// live for the whole run (a literal).
void SetProgramName(std::string_view name);

// Called when a write to standard output fails, before the run ends: gives back what the run
// holds, so that the end is as clean as any other.
void SetWriteFailureCleanup(void (*cleanup)());

// Ends the run now: passes on what is buffered, writes "<program>: <cause>" to standard error
// and exits with status 1.
[[noreturn]] void FatalRunTimeError(std::string_view cause);

// The report for exhausted memory in the tool's own code, from main's catch of std::bad_alloc. No
// new-handler is set: on Linux one would hold for the libraries too (one shared C++ runtime),
// ending the run from whatever thread of theirs ran out, where each library reports its own
// exhausted memory through its interface, as it does on Windows (a runtime of its own).
[[noreturn]] void FatalOutOfMemory();

// Passes on what is still buffered. Called once at the end of main; returns the exit status:
// 1 after an "Error: " line, else 0. A failed write here is a run-time error too.
int FinishConsole();

// printf-style formatting into a std::string, for message lines.
std::string FormatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A 64-bit number as "%lld" takes it on every system (std::int64_t is long on some, long long on
// others).
inline long long Wide(std::int64_t value) {
  return static_cast<long long>(value);
}
