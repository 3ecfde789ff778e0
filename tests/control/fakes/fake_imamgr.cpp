// A stand-in for the compressor library: exports the 18 entry points (less the one named by
// FAKE_OMIT_<name>); IsHeaderSupported answers FAKE_HEADER_SUPPORTED and GetDLLVersion reports
// FAKE_VERSION_MAJOR.FAKE_VERSION_MINOR.FAKE_VERSION_BUILD. It compresses nothing.
#include "fake_log.h"
#include "imamgr_abi.h"

namespace {

__attribute__((destructor)) void NoteUnload() {
  FakeLog("unload libIMAMgr");
}

}  // namespace

extern "C" {

#ifndef FAKE_OMIT_GetIMAManager
std::int32_t GetIMAManager(std::int32_t, std::int32_t, std::int32_t, const void*) {
  FakeLog("GetIMAManager");
  return IMA_HANDLER_OUT_OF_MEMORY;
}
#endif
#ifndef FAKE_OMIT_ReleaseIMAManager
std::int32_t ReleaseIMAManager(std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMALoadSamples
std::int32_t IMALoadSamples(std::int32_t, const std::int16_t*, std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMAUnloadSamples
std::int32_t IMAUnloadSamples(std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMALoadCodes
std::int32_t IMALoadCodes(std::int32_t, const std::uint8_t*, std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMAUnloadCodes
std::int32_t IMAUnloadCodes(std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMAGetCompBlockSize
std::int32_t IMAGetCompBlockSize(std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMAGetDecompBlockSize
std::int32_t IMAGetDecompBlockSize(std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMAGetCompressedSize
std::int32_t IMAGetCompressedSize(std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMAGetDecompressedSize
std::int32_t IMAGetDecompressedSize(std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMAGetCompSizeBySize
std::int32_t IMAGetCompSizeBySize(std::int32_t, std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMAGetDecompSizeBySize
std::int32_t IMAGetDecompSizeBySize(std::int32_t, std::int32_t) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMACompressBlock
std::int32_t IMACompressBlock(std::int32_t, const std::int16_t*, std::uint8_t*) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMADecompressBlock
std::int32_t IMADecompressBlock(std::int32_t, const std::uint8_t*, std::int16_t*) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMACompress
std::int32_t IMACompress(std::int32_t, std::uint8_t*) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IMADecompress
std::int32_t IMADecompress(std::int32_t, std::int16_t*) {
  return IMA_HANDLER_INVALID_HANDLE;
}
#endif
#ifndef FAKE_OMIT_IsHeaderSupported
std::int32_t IsHeaderSupported(std::int32_t major, std::int32_t minor, std::int32_t build) {
  FakeLog("IsHeaderSupported %d %d %d", static_cast<int>(major), static_cast<int>(minor),
          static_cast<int>(build));
  return FAKE_HEADER_SUPPORTED;
}
#endif
#ifndef FAKE_OMIT_GetDLLVersion
std::int32_t GetDLLVersion(std::int32_t* major, std::int32_t* minor, std::int32_t* build) {
  FakeLog("GetDLLVersion");
  *major = FAKE_VERSION_MAJOR;
  *minor = FAKE_VERSION_MINOR;
  *build = FAKE_VERSION_BUILD;
  return 0;
}
#endif

}  // extern "C"
