#include "common/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"

namespace {

// A line longer than this is passed on in pieces.
constexpr std::size_t kBufferCapacity = 64 * 1024;

struct TConsole {
  bool Started = false;
  bool ErrorWritten = false;
  std::string Pending;  // what is collected for standard output but not yet passed on
  std::string_view ProgramName = "xapack";
};

TConsole Console;
void (*WriteFailureCleanup)() = nullptr;
bool Quiet = false;
// Where this thread's lines go instead of the console, while a TCollectOutput lives.
thread_local TCollectedOutput* Collecting = nullptr;

// Passes on everything pending; returns 0 or the system's error number. What could not be
// passed on is dropped, so that a later attempt does not repeat it.
int PassOn() {
  if (Console.Pending.empty()) return 0;
  int error = platform::WriteStandardOutput(Console.Pending.data(), Console.Pending.size());
  Console.Pending.clear();
  return error;
}

[[noreturn]] void WriteFailed(int error) {
  if (WriteFailureCleanup != nullptr) WriteFailureCleanup();
  FatalRunTimeError("cannot write to standard output: " + platform::ErrorText(error));
}

// Adds text to standard output. Every line is passed on as it ends, also to a file or a pipe:
// a log shows what the run is doing while it does it, and a run that is killed leaves every
// line it wrote. Only a line's pieces collect (the usage screen writes a format's line in
// several). Returns 0 or the error number of a failed pass.
int Put(std::string_view text, bool ends_line) {
  if (!Console.Started) {
    Console.Started = true;
    Console.Pending.reserve(kBufferCapacity);
  }
  Console.Pending.append(text);
  if (ends_line) Console.Pending.append(platform::kLineEnd);
  if (ends_line || Console.Pending.size() >= kBufferCapacity) return PassOn();
  return 0;
}

void NoteErrorLine(std::string_view text) {
  if (!text.starts_with("Error: ")) return;
  if (Collecting != nullptr) {
    Collecting->ErrorWritten = true;
  } else {
    Console.ErrorWritten = true;
  }
}

// Under /quiet a run's lines that are neither errors nor warnings are left out.
bool LeftOut(std::string_view text) {
  return Quiet && !text.starts_with("Error: ") && !text.starts_with("Warning: ");
}

void Collect(bool to_standard_error, std::string_view text, bool ends_line) {
  std::vector<TCollectedLine>& lines = Collecting->Lines;
  // The pieces of one line stay one line.
  if (lines.empty() || lines.back().ToStandardError != to_standard_error || lines.back().Ended) {
    lines.push_back(TCollectedLine{to_standard_error, std::string(), false});
  }
  lines.back().Text.append(text);
  lines.back().Ended = ends_line;
}

}  // namespace

TCollectOutput::TCollectOutput(TCollectedOutput& output) : previous_(Collecting) {
  Collecting = &output;
}

TCollectOutput::~TCollectOutput() {
  Collecting = previous_;
}

int PassOnCollected(std::string_view heading, const TCollectedOutput& output) {
  int error = heading.empty() ? 0 : Put(heading, true);
  for (const TCollectedLine& line : output.Lines) {
    if (line.ToStandardError) {
      // What went before it reaches the console first.
      if (int failed = PassOn(); failed != 0 && error == 0) error = failed;
      platform::WriteStandardError(line.Text);
      if (line.Ended) platform::WriteStandardError(platform::kLineEnd);
    } else if (int failed = Put(line.Text, line.Ended); failed != 0 && error == 0) {
      error = failed;
    }
  }
  if (output.ErrorWritten) Console.ErrorWritten = true;
  return error;
}

void SetQuiet(bool quiet) {
  Quiet = quiet;
}

void SetWriteFailureCleanup(void (*cleanup)()) {
  WriteFailureCleanup = cleanup;
}

void WriteLine(std::string_view text) {
  NoteErrorLine(text);
  if (LeftOut(text)) return;
  if (Collecting != nullptr) return Collect(false, text, true);
  if (int error = Put(text, true); error != 0) WriteFailed(error);
}

void WriteText(std::string_view text) {
  if (Collecting != nullptr) return Collect(false, text, false);
  if (int error = Put(text, false); error != 0) WriteFailed(error);
}

bool TryWriteLine(std::string_view text) {
  NoteErrorLine(text);
  if (LeftOut(text)) return true;
  if (Collecting != nullptr) {
    Collect(false, text, true);
    return true;
  }
  return Put(text, true) == 0;
}

void WriteReason(std::string_view subject, std::string_view reason) {
  std::string line(Console.ProgramName);
  line += ": ";
  line += subject;
  line += ": ";
  line += reason;
  if (Collecting != nullptr) return Collect(true, line, true);
  line += platform::kLineEnd;
  platform::WriteStandardError(line);
}

void SetProgramName(std::string_view name) {
  Console.ProgramName = name;
}

void FatalRunTimeError(std::string_view cause) {
  PassOn();
  // Pieces, not one string: this also reports exhausted memory, where nothing can be allocated.
  platform::WriteStandardError(Console.ProgramName);
  platform::WriteStandardError(": ");
  platform::WriteStandardError(cause);
  platform::WriteStandardError(platform::kLineEnd);
  std::exit(1);
}

void FatalOutOfMemory() {
  FatalRunTimeError("out of memory");
}

int FinishConsole() {
  if (int error = PassOn(); error != 0) WriteFailed(error);
  return Console.ErrorWritten ? 1 : 0;
}

std::string FormatMessage(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  va_end(args);
  return text;
}
