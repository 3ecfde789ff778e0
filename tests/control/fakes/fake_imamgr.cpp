// A stand-in for the compressor library: exports the 18 entry points (less the one named by
// FAKE_OMIT_<name>); IsHeaderSupported answers FAKE_HEADER_SUPPORTED and GetDLLVersion reports
// FAKE_VERSION_MAJOR.FAKE_VERSION_MINOR.FAKE_VERSION_BUILD. It compresses nothing; with
// FAKE_STALLS_WHILE_COMPRESSING it makes a handle for 2048-byte blocks and never returns from
// IMALoadSamples, so that a test sees what the tool wrote before compressing.
#include <chrono>
#include <thread>

#include "fake_log.h"
#include "imamgr_abi.h"

namespace {

// Here too the macros choose the variant at compile time, and the header answer and version
// numbers have to be supplied by the build wherever their functions are kept. Ordinarily no
// manager can be made, so a caller fails at GetIMAManager after its version checks. The stalling
// variant lets it pass that point and ask for a block's size, then holds it in IMALoadSamples. Of
// the calls, only those for the versions and the manager are logged, followed by this line at
// unload or exit.
__attribute__((destructor)) void NoteUnload() {
  FakeLog("unload libIMAMgr");
}

}  // namespace

extern "C" {

#ifndef FAKE_OMIT_GetIMAManager
std::int32_t IMA_CALL GetIMAManager(std::int32_t, std::int32_t, std::int32_t, const void*) {
  FakeLog("GetIMAManager");
#if defined(FAKE_STALLS_WHILE_COMPRESSING)
  // 0 is a handle here, not a failure. The other functions keep no record of it and mostly still
  // answer that the handle is invalid.
  return 0;
#else
  return IMA_HANDLER_OUT_OF_MEMORY;
#endif
}
#endif
#ifndef FAKE_OMIT_ReleaseIMAManager
// Fails in the stalling variant as well, even for the handle 0 given out above.
std::int32_t IMA_CALL ReleaseIMAManager(std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMALoadSamples
std::int32_t IMA_CALL IMALoadSamples(std::int32_t, const std::int16_t*, std::int32_t) {
#if defined(FAKE_STALLS_WHILE_COMPRESSING)
  // Sleeping in long steps keeps the thread blocked without using the processor. The return below
  // is reached only in the ordinary variant.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // until the test ends the process
#endif
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMAUnloadSamples
std::int32_t IMA_CALL IMAUnloadSamples(std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMALoadCodes
std::int32_t IMA_CALL IMALoadCodes(std::int32_t, const std::uint8_t*, std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMAUnloadCodes
std::int32_t IMA_CALL IMAUnloadCodes(std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMAGetCompBlockSize
std::int32_t IMA_CALL IMAGetCompBlockSize(std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMAGetDecompBlockSize
std::int32_t IMA_CALL IMAGetDecompBlockSize(std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMAGetCompressedSize
std::int32_t IMA_CALL IMAGetCompressedSize(std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMAGetDecompressedSize
std::int32_t IMA_CALL IMAGetDecompressedSize(std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMAGetCompSizeBySize
std::int32_t IMA_CALL IMAGetCompSizeBySize(std::int32_t, std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMAGetDecompSizeBySize
std::int32_t IMA_CALL IMAGetDecompSizeBySize(std::int32_t, std::int32_t) {
#if defined(FAKE_STALLS_WHILE_COMPRESSING)
  // One fixed answer, whatever size is asked about; the return after it then has no effect.
  return 4082;
#endif
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMACompressBlock
// The output buffer is not touched, here or in the other functions that would fill one.
std::int32_t IMA_CALL IMACompressBlock(std::int32_t, const std::int16_t*, std::uint8_t*) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMADecompressBlock
std::int32_t IMA_CALL IMADecompressBlock(std::int32_t, const std::uint8_t*, std::int16_t*) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMACompress
std::int32_t IMA_CALL IMACompress(std::int32_t, std::uint8_t*) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMADecompress
std::int32_t IMA_CALL IMADecompress(std::int32_t, std::int16_t*) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IsHeaderSupported
std::int32_t IMA_CALL IsHeaderSupported(std::int32_t major, std::int32_t minor,
                                        std::int32_t build) {
  FakeLog("IsHeaderSupported %d %d %d", static_cast<int>(major), static_cast<int>(minor),
          static_cast<int>(build));
  // The answer is fixed by the build and does not depend on the version asked about, which is only
  // logged.
  return FAKE_HEADER_SUPPORTED;
}
#endif
#ifndef FAKE_OMIT_GetDLLVersion
std::int32_t IMA_CALL GetDLLVersion(std::int32_t* major, std::int32_t* minor, std::int32_t* build) {
  // All three pointers are written without a test, so the caller must pass real variables.
  FakeLog("GetDLLVersion");
  *major = FAKE_VERSION_MAJOR;
  *minor = FAKE_VERSION_MINOR;
  *build = FAKE_VERSION_BUILD;
  return 0;
}
#endif

}  // extern "C"
