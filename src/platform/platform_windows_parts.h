// Pieces of the Windows platform layer that its tests reach directly: the text conversions, and
// the steps whose system answers cannot be produced under test (a drive mapped to a network
// share, a double-byte code page, a job object's memory limits), with the system call passed in so
// that a fake can stand in.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::windows {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// IsDBCSLeadByteEx for an explicit code page.
bool IsLeadByteOfCodePage(unsigned code_page, unsigned char byte);

// The shape of GetModuleFileNameW.
using ModuleFileNameQuery = DWORD(WINAPI*)(HMODULE module, LPWSTR path, DWORD size);
// The running executable's path as query gives it; empty when query fails or the path does not
// fit the longest path the system has.
std::string ExecutablePathWith(ModuleFileNameQuery query);

// The shape of WNetGetUniversalNameW.
using UniversalNameQuery = DWORD(WINAPI*)(LPCWSTR local_path, DWORD info_level, LPVOID buffer,
                                          LPDWORD buffer_size);
// full_path in its universal network form as query gives it for a path that starts with a drive
// letter and a colon; full_path itself for any other path or when query fails.
std::string NetworkFormWith(const std::string& full_path, UniversalNameQuery query);

// The shape of GetConsoleProcessList.
using ConsoleProcessListQuery = DWORD(WINAPI*)(LPDWORD process_list, DWORD process_count);
// Whether the console, as query lists its processes, holds this process alone: a window opened
// for this program, which closes when it ends.
bool ConsoleHoldsOnlyThisProcess(ConsoleProcessListQuery query);

// The shape of QueryInformationJobObject.
using JobInformationQuery = BOOL(WINAPI*)(HANDLE job, JOBOBJECTINFOCLASS information_class,
                                          LPVOID information, DWORD length, LPDWORD returned);
// UsableMemoryBytes with the limits of the job object this process runs in as query gives them
// for the process's own job (a null handle): the least of the machine's figure and the job's
// memory limit for each of its processes and for all of them; the machine's figure alone when
// the process runs in no job, its job sets neither limit, or query fails.
std::uint64_t UsableMemoryBytesWith(JobInformationQuery query);

}  // namespace platform::windows
