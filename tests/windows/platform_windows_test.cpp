// The Windows platform layer, run under Wine: text conversions, paths, the program directory,
// export names, and through fakes the steps Wine cannot show (a drive mapped to a network
// share, a double-byte code page, a job object's memory limits).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/arguments.h"
#include "common/library_path.h"
#include "platform/platform.h"
#include "platform/platform_windows_parts.h"

namespace {

using platform::windows::Narrow;
using platform::windows::Widen;

TEST(WindowsText, Utf8AndUtf16RoundTripForEveryScript) {
  const char* names[] = {"plain.wav", "\xd0\x9c\xd1\x83\xd0\xb7\xd1\x8b\xd0\xba\xd0\xb0.wav",
                         "\xe9\x9f\xb3\xe6\xa5\xbd.xa", "\xf0\x9f\x8e\xb5 note.wav", ""};
  for (const char* name : names) EXPECT_EQ(Narrow(Widen(name)), name) << name;
  EXPECT_EQ(Widen("\xd0\x9c"), std::wstring(L"\x041c"));
}

TEST(WindowsPaths, FullPathAndTheProgramDirectoryUseBackslashesAndTheDriveColon) {
  EXPECT_EQ(platform::FullPath("C:\\a\\b\\..\\c\\.\\x.dll"), "C:\\a\\c\\x.dll");
  EXPECT_EQ(platform::FullPath("C:/a//b/x.dll"), "C:\\a\\b\\x.dll");
  EXPECT_EQ(LibraryPath("C:\\opt\\xapack\\", "IMAMgr.dll"), "C:\\opt\\xapack\\IMAMgr.dll");
  EXPECT_EQ(LibraryPath("C:\\opt\\xapack", "IMAMgr.dll"), "C:\\opt\\xapack\\IMAMgr.dll");
  EXPECT_EQ(LibraryPath("", "IMAMgr.dll"), "");
  std::string directory = ProgramDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), '\\');
  EXPECT_EQ(platform::ExecutablePath().rfind(directory, 0), 0u);
}

// Stand-ins for WNetGetUniversalNameW.
DWORD WINAPI MappedDriveZ(LPCWSTR path, DWORD level, LPVOID buffer, LPDWORD size) {
  if (level != UNIVERSAL_NAME_INFO_LEVEL || (path[0] != L'Z' && path[0] != L'z')) {
    return ERROR_NOT_CONNECTED;
  }
  std::wstring universal = L"\\\\server\\share" + std::wstring(path + 2);
  DWORD needed =
      static_cast<DWORD>(sizeof(UNIVERSAL_NAME_INFOW) + (universal.size() + 1) * sizeof(wchar_t));
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  auto* info = static_cast<UNIVERSAL_NAME_INFOW*>(buffer);
  auto* text = reinterpret_cast<wchar_t*>(info + 1);
  std::memcpy(text, universal.c_str(), (universal.size() + 1) * sizeof(wchar_t));
  info->lpUniversalName = text;
  return NO_ERROR;
}

DWORD WINAPI NetworkDown(LPCWSTR, DWORD, LPVOID, LPDWORD) {
  return ERROR_NO_NETWORK;
}

TEST(WindowsNetworkForm, AMappedDriveBecomesItsShareAndAFailureKeepsThePath) {
  using platform::windows::NetworkFormWith;
  EXPECT_EQ(NetworkFormWith("Z:\\games\\IMAMgr.dll", MappedDriveZ),
            "\\\\server\\share\\games\\IMAMgr.dll");
  // A long universal name needs a second, larger buffer.
  std::string deep = "Z:\\" + std::string(2000, 'd') + "\\x.dll";
  EXPECT_EQ(NetworkFormWith(deep, MappedDriveZ), "\\\\server\\share" + deep.substr(2));
  EXPECT_EQ(NetworkFormWith("C:\\local\\IMAMgr.dll", MappedDriveZ), "C:\\local\\IMAMgr.dll");
  EXPECT_EQ(NetworkFormWith("Z:\\games\\IMAMgr.dll", NetworkDown), "Z:\\games\\IMAMgr.dll");
  // Only a drive letter and a colon can be a mapped drive.
  EXPECT_EQ(NetworkFormWith("\\\\other\\share\\x.dll", MappedDriveZ), "\\\\other\\share\\x.dll");
}

TEST(WindowsCommandLine, DoubleByteCodePagesNeverSplitACharacterAtItsSecondByte) {
  // Shift-JIS (code page 932): 0x95 0x5C is one character whose second byte is "\", and
  // 0x83 0x22 one whose second byte is a double quote.
  auto shift_jis = [](unsigned char byte) {
    return platform::windows::IsLeadByteOfCodePage(932, byte);
  };
  EXPECT_TRUE(shift_jis(0x95));
  EXPECT_FALSE(shift_jis('a'));
  std::vector<std::string> words =
      SplitCommandLineText("xapack.exe \"\x95\x5c.xa\" a\x83\x22 b.wav\" c.wav", shift_jis);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], "\x95\x5c.xa");
  EXPECT_EQ(words[1], "a\x83\x22");
  EXPECT_EQ(words[2], "b.wav c.wav");
  // The text the system hands over is UTF-8 here, which has no lead bytes.
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_FALSE(platform::IsCommandLineLeadByte(static_cast<unsigned char>(byte)));
  }
}

TEST(WindowsLibraries, EntryPointsAreAskedForUnderTheirExportNames) {
  EXPECT_EQ(platform::ExportName("_AdrOpenSampleSource@8"), "_AdrOpenSampleSource@8");
  EXPECT_EQ(platform::ExportName("GetIMAManager"), "GetIMAManager");
  EXPECT_EQ(platform::OpenSharedLibrary("C:\\no\\such\\folder\\IMAMgr.dll"), nullptr);
  void* kernel = platform::OpenSharedLibrary("kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_NE(platform::SharedLibrarySymbol(kernel, "GetProcAddress"), nullptr);
  EXPECT_EQ(platform::SharedLibrarySymbol(kernel, "NoSuchFunction"), nullptr);
  platform::CloseSharedLibrary(kernel);
}

// Stand-ins for GetModuleFileNameW: a path of 1004 characters, cut at the buffer's end (as the
// system cuts it) where the buffer is shorter; and a call that fails.
DWORD WINAPI LongModulePath(HMODULE, LPWSTR path, DWORD size) {
  const std::wstring full = L"C:\\" + std::wstring(990, L'p') + L"\\xapack.exe";
  const DWORD length = static_cast<DWORD>(full.size());
  const DWORD copied = length < size ? length : size;
  std::memcpy(path, full.c_str(), copied * sizeof(wchar_t));
  if (copied < size) path[copied] = L'\0';
  if (copied == size) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return copied;
}
DWORD WINAPI PathTooLong(HMODULE, LPWSTR path, DWORD size) {
  std::fill(path, path + size, L'p');
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}
DWORD WINAPI NoModulePath(HMODULE, LPWSTR, DWORD) {
  SetLastError(ERROR_IO_DEVICE);
  return 0;
}

// Without the program's own path no library is loaded, not even one that the system's search
// would find (kernel32.dll, loaded already): a bare name would take audiere.dll or IMAMgr.dll
// from the current folder or PATH.
TEST(WindowsLibraries, NoneIsLoadedWhenTheProgramsPathIsUnknown) {
  using platform::windows::ExecutablePathWith;
  EXPECT_EQ(ExecutablePathWith(LongModulePath), "C:\\" + std::string(990, 'p') + "\\xapack.exe");
  EXPECT_EQ(ExecutablePathWith(PathTooLong), "");
  EXPECT_EQ(ExecutablePathWith(NoModulePath), "");
  EXPECT_EQ(OpenLibraryBesideProgram("", "kernel32.dll"), nullptr);
  EXPECT_EQ(LibraryLoadFailure(),
            "the program's own folder is unknown, and it is loaded from nowhere else");
}

TEST(WindowsConsole, TheLineEndIsCrLfAndTheSeparatorIsOneWholeCharacter) {
  EXPECT_EQ(platform::kLineEnd, "\r\n");
  std::string separator = platform::LocaleDecimalSeparator();
  ASSERT_FALSE(separator.empty());
  EXPECT_EQ(Narrow(Widen(separator)), separator);
  EXPECT_FALSE(platform::ErrorText(ERROR_DISK_FULL).empty());
  EXPECT_NE(platform::ErrorText(ERROR_DISK_FULL).back(), '\n');
}

// A console started for a shortcut or for files dropped on the program holds the program alone;
// one of a command prompt holds the prompt too, and a program without a console has none.
DWORD WINAPI AloneInTheConsole(LPDWORD list, DWORD count) {
  if (count > 0) list[0] = 1234;
  return 1;
}
DWORD WINAPI BesideACommandPrompt(LPDWORD list, DWORD count) {
  if (count > 1) {
    list[0] = 1234;
    list[1] = 99;
  }
  return 2;
}
DWORD WINAPI NoConsole(LPDWORD, DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

TEST(WindowsConsole, OnlyAConsoleOfItsOwnMakesTheBatchWaitForAKey) {
  using platform::windows::ConsoleHoldsOnlyThisProcess;
  EXPECT_TRUE(ConsoleHoldsOnlyThisProcess(AloneInTheConsole));
  EXPECT_FALSE(ConsoleHoldsOnlyThisProcess(BesideACommandPrompt));
  EXPECT_FALSE(ConsoleHoldsOnlyThisProcess(NoConsole));
  // Under the tests standard input and output are no console: the program never waits.
  EXPECT_FALSE(platform::ConsoleIsOwnWindow());
}

// Stand-ins for QueryInformationJobObject asked for the process's own job: the limit flags and
// the two memory limits it answers with, or a failure that leaves figures in the buffer.
template <DWORD Flags, SIZE_T ProcessLimit, SIZE_T JobLimit, BOOL Answer = TRUE>
BOOL WINAPI JobWith(HANDLE job, JOBOBJECTINFOCLASS information_class, LPVOID information,
                    DWORD length, LPDWORD) {
  if (job != nullptr || information_class != JobObjectExtendedLimitInformation ||
      length != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = Flags;
  limits.ProcessMemoryLimit = ProcessLimit;
  limits.JobMemoryLimit = JobLimit;
  std::memcpy(information, &limits, sizeof limits);
  if (!Answer) SetLastError(ERROR_ACCESS_DENIED);
  return Answer;
}

TEST(WindowsMemory, ABatchPlansForTheLeastOfTheMachineAndItsJobsMemoryLimits) {
  using platform::windows::UsableMemoryBytesWith;
  constexpr SIZE_T kMiB = 1 << 20;
  constexpr DWORD kProcess = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  constexpr DWORD kJob = JOB_OBJECT_LIMIT_JOB_MEMORY;
  const std::uint64_t machine = UsableMemoryBytesWith(JobWith<0, 0, 0>);
  ASSERT_GT(machine, 256 * kMiB);
  EXPECT_LE(platform::UsableMemoryBytes(), machine);
  struct {
    const char* name;
    platform::windows::JobInformationQuery query;
    std::uint64_t expected;
  } cases[] = {
      {"no limit", JobWith<JOB_OBJECT_LIMIT_ACTIVE_PROCESS, 0, 0>, machine},
      {"figures without their flags", JobWith<0, 64 * kMiB, 48 * kMiB>, machine},
      {"process limit", JobWith<kProcess, 64 * kMiB, 48 * kMiB>, 64 * kMiB},
      {"job limit", JobWith<kJob, 64 * kMiB, 48 * kMiB>, 48 * kMiB},
      {"both, the job's less", JobWith<kProcess | kJob, 64 * kMiB, 48 * kMiB>, 48 * kMiB},
      {"both, the process's less", JobWith<kProcess | kJob, 32 * kMiB, 48 * kMiB>, 32 * kMiB},
      {"a limit above the machine", JobWith<kProcess, SIZE_T(-1), 0>, machine},
      {"failed query", JobWith<kProcess | kJob, 32 * kMiB, 48 * kMiB, FALSE>, machine},
  };
  for (const auto& c : cases) EXPECT_EQ(UsableMemoryBytesWith(c.query), c.expected) << c.name;
}

TEST(WindowsFiles, FoldersAreMadeWithTheFoldersAboveThemAndNamesIgnoreCase) {
  char temp[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
  const std::string top =
      std::string(temp) + "xapack-folders-" + std::to_string(GetCurrentProcessId());
  const std::string deep = top + "\\a\\b/c";
  EXPECT_EQ(platform::MakeFolders(deep), 0);
  EXPECT_EQ(platform::MakeFolders(deep), 0);  // already there
  EXPECT_NE(GetFileAttributesW(Widen(deep).c_str()), INVALID_FILE_ATTRIBUTES);
  const std::string file = top + "\\file.xa";
  HANDLE handle = CreateFileW(Widen(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  CloseHandle(handle);
  EXPECT_NE(platform::MakeFolders(file), 0);  // a file of that name is no folder
  DeleteFileW(Widen(file).c_str());
  RemoveDirectoryW(Widen(deep).c_str());
  RemoveDirectoryW(Widen(top + "\\a\\b").c_str());
  RemoveDirectoryW(Widen(top + "\\a").c_str());
  RemoveDirectoryW(Widen(top).c_str());
  EXPECT_EQ(platform::FileNameKey("C:\\Music\\Theme.XA"),
            platform::FileNameKey("c:\\music\\theme.xa"));
  EXPECT_GT(platform::UsableMemoryBytes(), 0u);
}

}  // namespace
