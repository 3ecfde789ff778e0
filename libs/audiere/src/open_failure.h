// Why the calling thread's last opening of a source failed, for AdrGetOpenFailure: the file
// layer notes the first of its calls that failed, and the entry points that open a source clear
// the note before and read it after. One record a thread, so that files opened at once on
// several threads each keep their own.
#pragma once

#include <cstdint>

namespace adr_impl {

// A call of the file layer failed with this error number of the system (errno; GetLastError on
// Windows). Only the first since the last ClearFileFailure is kept.
void NoteFileFailure(int system_error);
void ClearFileFailure();
// The first failure noted since the last ClearFileFailure; 0 when there was none.
int FirstFileFailure();

// What the last AdrOpenSampleSource or AdrOpenSampleSourceFromFile of the calling thread found
// (an adr::OpenFailure), and the error number of a failed read.
struct TOpenFailure {
  std::int32_t Kind = 0;
  std::int32_t SystemError = 0;
};
TOpenFailure& ThisThreadsOpenFailure();

}  // namespace adr_impl
