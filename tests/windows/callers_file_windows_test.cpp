// audiere.dll, loaded from beside the tests, opening through a file of the caller's whose read
// fails before its end: the open says a read failed, with the error the read left for the thread
// (GetLastError), as Windows' own reads leave it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "audiere_abi.h"
#include "common/library_path.h"
#include "platform/platform.h"

namespace {

// A canonical WAV file of 100 frames of 16-bit mono silence.
std::vector<std::uint8_t> Wav() {
  std::vector<std::uint8_t> out;
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  const auto text = [&](const char* four) { out.insert(out.end(), four, four + 4); };
  text("RIFF");
  // The RIFF size leaves out its own eight leading bytes: the file has 44 + 200 = 244 bytes, so
  // 236 is stored.
  put(36 + 200, 4);
  text("WAVE");
  text("fmt ");
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(8000, 4);
  // Bytes per second: 8000 frames of 2 bytes each.
  put(16000, 4);
  put(2, 2);
  put(16, 2);
  text("data");
  put(200, 4);
  out.resize(out.size() + 200, 0);
  return out;
}

// Bytes in memory whose reads fail once fail is set, leaving error for the thread.
class TFailingFile final : public adr::File {
 public:
  TFailingFile(std::vector<std::uint8_t> bytes, DWORD error)
      : Bytes(std::move(bytes)), Error(error) {}

  // The count starts at 0, so whoever creates the object must call ref before handing it on. The
  // last unref deletes it, which means it must come from new.
  void ADR_CALL ref() override { ++References; }
  void ADR_CALL unref() override {
    if (--References == 0) delete this;
  }
  std::int32_t ADR_CALL read(void* buffer, std::int32_t size) override {
    // A failing read returns 0, just as the end of the file does; only the thread's last error
    // tells the two apart.
    if (Error != 0) {
      SetLastError(Error);
      return 0;
    }
    // Worked out in 64 bits and possibly negative, because seek allows a position past the end;
    // the next line turns that into 0 bytes.
    const auto n = static_cast<std::int32_t>(
        std::min<std::int64_t>(size, static_cast<std::int64_t>(Bytes.size()) - Position));
    if (n <= 0) return 0;
    std::copy_n(Bytes.begin() + Position, n, static_cast<std::uint8_t*>(buffer));
    Position += n;
    return n;
  }
  std::int32_t ADR_CALL write(const void*, std::int32_t) override { return 0; }
  std::int32_t ADR_CALL seek(std::int32_t position, std::int32_t mode) override {
    // Any mode other than BEGIN and CURRENT counts from the end. A target before the start is
    // refused and leaves Position as it was.
    const std::int64_t base = mode == BEGIN     ? 0
                              : mode == CURRENT ? Position
                                                : static_cast<std::int64_t>(Bytes.size());
    if (base + position < 0) return 0;
    Position = base + position;
    return 1;
  }
  std::int32_t ADR_CALL tell() override { return static_cast<std::int32_t>(Position); }

 private:
  std::vector<std::uint8_t> Bytes;
  DWORD Error;
  std::int64_t Position = 0;
  int References = 0;
};

TEST(WindowsCallersFile, AReadThatFailsBeforeTheEndGivesItsError) {
  void* library = platform::OpenSharedLibrary(LibraryPath(ProgramDirectory(), "audiere.dll"));
  ASSERT_NE(library, nullptr);
  // The names carry the 32-bit stdcall decoration, where the number after @ is the bytes of
  // arguments: 8 for two, 4 for one pointer.
  const auto open = reinterpret_cast<decltype(&AdrOpenSampleSourceFromFile)>(
      platform::SharedLibrarySymbol(library, "_AdrOpenSampleSourceFromFile@8"));
  const auto failure = reinterpret_cast<decltype(&AdrGetOpenFailure)>(
      platform::SharedLibrarySymbol(library, "_AdrGetOpenFailure@4"));
  ASSERT_NE(open, nullptr);
  ASSERT_NE(failure, nullptr);
  // The second row is the control: the same file with working reads must open and report no
  // failure.
  const struct {
    DWORD Error;
    std::int32_t Kind;
    std::int32_t SystemError;
  } cases[] = {
      {ERROR_READ_FAULT, adr::OPEN_READ_FAILED, ERROR_READ_FAULT},
      {0, adr::OPEN_NO_FAILURE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    auto* file = new TFailingFile(Wav(), c.Error);
    // The test's own reference keeps the file alive if the library takes and drops one while
    // opening.
    file->ref();
    adr::SampleSource* source = open(file, adr::FF_AUTODETECT);
    // Starts at a value neither case expects, so the 0 of the second case must have been written
    // by the call.
    std::int32_t error = -1;
    EXPECT_EQ(failure(&error), c.Kind);
    EXPECT_EQ(error, c.SystemError);
    EXPECT_EQ(source != nullptr, c.Kind == adr::OPEN_NO_FAILURE);
    if (source != nullptr) {
      source->ref();
      source->unref();
    }
    file->unref();
  }
  // Closed only after the source is released, since the source's code lives in the library.
  platform::CloseSharedLibrary(library);
}

}  // namespace
