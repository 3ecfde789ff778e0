// A console for a program under test, run under Wine by the Wine tests: it starts the program in
// a console of its own and tells on its standard output (the test's pipe) what the program
// showed there and how it ended.
//
//   console_host.exe own|prompt|hidden|break PROGRAM [ARGUMENTS...]
//
// own: the console holds the program alone, as when Explorer starts it from a shortcut; once
//   "Press a key to close this window." shows, the host reports whether the program is still
//   running two seconds later, then presses a key until it ends.
// prompt: the host stays in the console beside the program, as a command prompt does; a
//   program still running after a minute is reported ("released") and released with a key.
// hidden: the program gets a console without a window, as a program started out of sight does;
//   one still running after a minute is reported ("released") and ended.
// break: beside the program as in prompt; once a file's heading shows, Ctrl+C reaches every
//   process of the console (the host ignores it).
//
// Reports, one to a line: "screen: <line>" for each line of the console's text at the end (not
// for hidden), "waiting: yes|no" (own) or "released", and last "exit <status>" in hexadecimal.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

HANDLE report = INVALID_HANDLE_VALUE;

void Report(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(report, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The console's text, its lines ended by "\n" and stripped of trailing blanks.
std::string ScreenText(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output, &info) == 0) return {};
  std::string text;
  std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
  for (SHORT y = 0; y < info.dwSize.Y; ++y) {
    DWORD got = 0;
    if (ReadConsoleOutputCharacterW(output, row.data(), static_cast<DWORD>(row.size()), {0, y},
                                    &got) == 0) {
      break;
    }
    std::string line;
    for (DWORD i = 0; i < got; ++i) line += row[i] < 128 ? static_cast<char>(row[i]) : '?';
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  text.erase(text.find_last_not_of('\n') + 1);
  return text;
}

void PressAKey(HANDLE input) {
  INPUT_RECORD records[2]{};
  for (int i = 0; i < 2; ++i) {
    records[i].EventType = KEY_EVENT;
    records[i].Event.KeyEvent.bKeyDown = i == 0;
    records[i].Event.KeyEvent.wRepeatCount = 1;
    records[i].Event.KeyEvent.wVirtualKeyCode = 'X';
    records[i].Event.KeyEvent.uChar.UnicodeChar = L'x';
  }
  DWORD written = 0;
  WriteConsoleInputW(input, records, 2, &written);
}

// Waits up to `seconds` for text on the screen, or for the program to end. True when it shows.
bool WaitForText(HANDLE output, HANDLE process, const char* text, int seconds) {
  for (int tick = 0; tick < seconds * 20; ++tick) {
    if (ScreenText(output).find(text) != std::string::npos) return true;
    if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) {
      return ScreenText(output).find(text) != std::string::npos;
    }
  }
  return false;
}

// Presses a key every half second until the program ends (at most a minute).
void ReleaseWithKeys(HANDLE input, HANDLE process) {
  for (int i = 0; i < 120 && WaitForSingleObject(process, 0) == WAIT_TIMEOUT; ++i) {
    PressAKey(input);
    WaitForSingleObject(process, 500);
  }
}

std::string Quoted(const char* argument) {
  std::string quoted(argument);
  if (quoted.empty() || quoted.find_first_of(" \t") != std::string::npos) {
    quoted.insert(quoted.begin(), '"');
    quoted.push_back('"');
  }
  return quoted;
}

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(value));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: console_host own|prompt|hidden|break PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  const std::string mode = argv[1];
  DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                  &report, 0, FALSE, DUPLICATE_SAME_ACCESS);
  std::string command;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) command += ' ';
    command += Quoted(argv[i]);
  }

  FreeConsole();
  if (mode == "hidden") {
    // A console without a window, as a program that starts tools out of sight makes for them.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &process) == 0) {
      Report("cannot start: error " + std::to_string(GetLastError()));
      return 3;
    }
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_TIMEOUT) {
      Report("released");
      TerminateProcess(process.hProcess, 255);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    Report("exit " + Hex(status));
    return 0;
  }
  if (AllocConsole() == 0) {
    Report("no console: error " + std::to_string(GetLastError()));
    return 3;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE output =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                     nullptr, &startup, &process) == 0) {
    Report("cannot start: error " + std::to_string(GetLastError()));
    return 3;
  }
  if (mode == "own") {
    FreeConsole();  // the program is the console's only process; the handles above still work
  } else {
    SetConsoleCtrlHandler(nullptr, TRUE);  // after the program started: it does not inherit it
  }
  ResumeThread(process.hThread);

  if (mode == "own") {
    if (WaitForText(output, process.hProcess, "Press a key to close this window.", 120)) {
      const bool waiting = WaitForSingleObject(process.hProcess, 2000) == WAIT_TIMEOUT;
      Report(std::string("waiting: ") + (waiting ? "yes" : "no"));
    }
    ReleaseWithKeys(input, process.hProcess);
  } else if (mode == "prompt") {
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_TIMEOUT) {
      Report("released");
      ReleaseWithKeys(input, process.hProcess);
    }
  } else if (mode == "break") {
    if (WaitForText(output, process.hProcess, "File ", 120)) {
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    }
  }
  WaitForSingleObject(process.hProcess, 120000);
  std::string screen = ScreenText(output);
  for (std::size_t start = 0; start < screen.size();) {
    std::size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    Report("screen: " + screen.substr(start, end - start));
    start = end + 1;
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  Report("exit " + Hex(status));
  return 0;
}
