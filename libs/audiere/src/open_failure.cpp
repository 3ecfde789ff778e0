/*
 * Keeps a record for each thread: the first file error since the last clear, where an error number
 * of 0 is stored as -1 so that it still counts as a failure.
 */
#include "open_failure.h"

namespace adr_impl {
namespace {

thread_local int first_file_failure = 0;
thread_local TOpenFailure open_failure;

}  // namespace

void NoteFileFailure(int system_error) {
  if (first_file_failure == 0) first_file_failure = system_error != 0 ? system_error : -1;
}

void ClearFileFailure() {
  first_file_failure = 0;
}

int FirstFileFailure() {
  return first_file_failure;
}

TOpenFailure& ThisThreadsOpenFailure() {
  return open_failure;
}

}  // namespace adr_impl
