// The 18 entry points of libIMAMgr.so, called as the tool calls them and as it must never crash
// them: bad handles, foreign GUIDs, layouts the library cannot use, calls out of order.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "ima_block_codec.h"
#include "ima_test_signals.h"
#include "imamgr_abi.h"

namespace {

using ima_test::TSignal;

// The layout most tests here share: 2048-byte stereo blocks with no flags. Each channel has 1024
// bytes, of which 4 are header holding one sample and 1020 hold two 4-bit codes each, so a block
// decodes to 2041 frames or 4082 values. The result is a live handle or a negative code, so
// callers check it and release it.
std::int32_t NewStereoManager() {
  return GetIMAManager(2048, 0, 2, &kIMAManagerGuid);
}

TEST(IMAEntryPoints, VersionAndGate) {
  std::int32_t major = 0, minor = 0, build = 0;
  EXPECT_EQ(GetDLLVersion(&major, &minor, &build), 0);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 10);
  EXPECT_EQ(build, 4429);
  // Null outputs must be skipped, not written through, and the call still reports success.
  EXPECT_EQ(GetDLLVersion(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(IsHeaderSupported(1, 10, 4429), 1);
  // Each triple differs from 1.10.4429, some by a single part. Older builds, the next build and
  // the next minor version are all refused, so the gate is an exact match and not a range.
  for (const auto& [a, b, c] :
       {std::tuple{1, 10, 804}, std::tuple{1, 10, 2128}, std::tuple{1, 11, 4429},
        std::tuple{2, 10, 4429}, std::tuple{0, 0, 0}, std::tuple{1, 10, 4430}}) {
    EXPECT_EQ(IsHeaderSupported(a, b, c), 0) << a << "." << b << "." << c;
  }
}

TEST(IMAEntryPoints, GetIMAManagerRefusesWhatItCannotServe) {
  IMAGuid other = kIMAManagerGuid;
  // Flipping one bit of the last byte shows that the comparison covers all 16 bytes of the GUID.
  other.bytes[15] ^= 1;
  struct TCase {
    const char* Name;
    std::int32_t Bytes, Flags, Channels;
    const void* Guid;
  };
  // The sizes are picked to reach a particular rule. 2052 bytes over two channels is 1026 each,
  // which is no multiple of 4; 8 bytes is just two 4-byte headers with no codes behind them;
  // 0x7ffffffc is a multiple of 4 and mono, so only its size is left to refuse.
  const TCase cases[] = {{"foreign guid", 2048, 0, 2, &other},
                         {"null guid", 2048, 0, 2, nullptr},
                         {"block size 0", 0, 0, 2, &kIMAManagerGuid},
                         {"negative block size", -2048, 0, 2, &kIMAManagerGuid},
                         {"odd block size", 2047, 0, 2, &kIMAManagerGuid},
                         {"block size not whole words per channel", 2052, 0, 2, &kIMAManagerGuid},
                         {"headers only", 8, 0, 2, &kIMAManagerGuid},
                         {"block larger than a WAVE block", 0x7ffffffc, 0, 1, &kIMAManagerGuid},
                         {"no channels", 2048, 0, 0, &kIMAManagerGuid},
                         {"negative channels", 2048, 0, -1, &kIMAManagerGuid},
                         {"too many channels", 2048, 0, 9, &kIMAManagerGuid},
                         {"unknown flags", 2048, 1, 2, &kIMAManagerGuid}};
  for (const TCase& c : cases) {
    const std::int32_t result = GetIMAManager(c.Bytes, c.Flags, c.Channels, c.Guid);
    // Handles are zero or above, so any negative result is a refusal. The name is printed because
    // the loop would not otherwise tell which case failed.
    EXPECT_LT(result, 0) << c.Name;
    // The tool prints the two named codes by name; these are not those failures.
    EXPECT_NE(result, IMA_HANDLER_INVALID_HANDLE) << c.Name;
    EXPECT_NE(result, IMA_HANDLER_OUT_OF_MEMORY) << c.Name;
  }
  // A foreign GUID has its own code, while the other cases are only held to being negative and not
  // one of the two codes above.
  EXPECT_EQ(GetIMAManager(2048, 0, 2, &other), IMA_HANDLER_UNKNOWN_GUID);
}

TEST(IMAEntryPoints, SizesAgreeWithTheBlockLayout) {
  struct TCase {
    std::int32_t Bytes, Channels, SamplesPerBlock;
  };
  // The expected counts cover all channels together: ((Bytes / Channels - 4) * 2 + 1) * Channels.
  // For 512 bytes in stereo that is (252 * 2 + 1) * 2 = 1010, and for 32 bytes in four channels (4
  // * 2 + 1) * 4 = 36.
  for (const TCase& c : {TCase{2048, 2, 4082}, TCase{2048, 1, 4089}, TCase{512, 2, 1010},
                         TCase{32, 4, 36}, TCase{8, 1, 9}, TCase{64, 8, 72}}) {
    const std::int32_t h = GetIMAManager(c.Bytes, 0, c.Channels, &kIMAManagerGuid);
    ASSERT_GE(h, 0);
    EXPECT_EQ(IMAGetCompBlockSize(h), c.Bytes);
    EXPECT_EQ(IMAGetDecompBlockSize(h), c.SamplesPerBlock);
    EXPECT_EQ(IMAGetDecompSizeBySize(h, c.Bytes), c.SamplesPerBlock);
    // Decompressed sizes round down to whole blocks: one byte short of a block gives nothing, and
    // 3 * 2048 + 1 = 6145 bytes give 3 * 4082 = 12246 values.
    EXPECT_EQ(IMAGetDecompSizeBySize(h, c.Bytes - 1), 0);
    EXPECT_EQ(IMAGetDecompSizeBySize(h, 3 * c.Bytes + 1), 3 * c.SamplesPerBlock);
    EXPECT_EQ(IMAGetCompSizeBySize(h, 0), 0);
    EXPECT_EQ(IMAGetCompSizeBySize(h, c.SamplesPerBlock), c.Bytes);
    // Compressed sizes round up, since a partial block is padded to a full one: 4083 values in
    // 2048-byte stereo blocks need 4096 bytes.
    EXPECT_EQ(IMAGetCompSizeBySize(h, c.SamplesPerBlock + 1), 2 * c.Bytes);
    EXPECT_LT(IMAGetCompSizeBySize(h, -1), 0);
    // Blocks are smaller than their samples, also in the densest layouts (8 and 64 bytes).
    EXPECT_EQ(IMAGetCompSizeBySize(h, 0x7fffffff),
              (std::int64_t{0x7fffffff} + c.SamplesPerBlock - 1) / c.SamplesPerBlock * c.Bytes);
    EXPECT_LT(IMAGetDecompSizeBySize(h, -1), 0);
    // Even the 8-byte mono layout goes over: 268435455 whole blocks of 9 values are 2415919095,
    // above the 2147483647 a signed 32-bit result can hold.
    EXPECT_LT(IMAGetDecompSizeBySize(h, 0x7fffffff), 0) << "more samples than 32 bits hold";
    EXPECT_EQ(ReleaseIMAManager(h), 0);
  }
}

// Every entry point that takes a handle, called with the given handle and harmless arguments.
std::vector<std::pair<const char*, std::function<std::int32_t(std::int32_t)>>> HandleCalls() {
  // The buffers are static so that the lambdas can use them without capturing and they outlive
  // this function. They hold one full 2048-byte stereo block and its 4082 values, so a handle
  // wrongly taken as live still gets buffers of the right size. A new entry point that takes a
  // handle belongs in the list below.
  static std::vector<std::int16_t> samples(4082);
  static std::vector<std::uint8_t> block(2048);
  return {
      {"ReleaseIMAManager", [](std::int32_t h) { return ReleaseIMAManager(h); }},
      {"IMALoadSamples", [](std::int32_t h) { return IMALoadSamples(h, samples.data(), 4082); }},
      {"IMAUnloadSamples", [](std::int32_t h) { return IMAUnloadSamples(h); }},
      {"IMALoadCodes", [](std::int32_t h) { return IMALoadCodes(h, block.data(), 2048); }},
      {"IMAUnloadCodes", [](std::int32_t h) { return IMAUnloadCodes(h); }},
      {"IMAGetCompBlockSize", [](std::int32_t h) { return IMAGetCompBlockSize(h); }},
      {"IMAGetDecompBlockSize", [](std::int32_t h) { return IMAGetDecompBlockSize(h); }},
      {"IMAGetCompressedSize", [](std::int32_t h) { return IMAGetCompressedSize(h); }},
      {"IMAGetDecompressedSize", [](std::int32_t h) { return IMAGetDecompressedSize(h); }},
      {"IMAGetCompSizeBySize", [](std::int32_t h) { return IMAGetCompSizeBySize(h, 4082); }},
      {"IMAGetDecompSizeBySize", [](std::int32_t h) { return IMAGetDecompSizeBySize(h, 2048); }},
      {"IMACompressBlock",
       [](std::int32_t h) { return IMACompressBlock(h, samples.data(), block.data()); }},
      {"IMADecompressBlock",
       [](std::int32_t h) { return IMADecompressBlock(h, block.data(), samples.data()); }},
      {"IMACompress", [](std::int32_t h) { return IMACompress(h, block.data()); }},
      {"IMADecompress", [](std::int32_t h) { return IMADecompress(h, samples.data()); }},
      {"IMASetProgressCallback",
       [](std::int32_t h) { return IMASetProgressCallback(h, nullptr, nullptr); }}};
}

TEST(IMAEntryPoints, HandlesThatAreNotLiveAreRefused) {
  const std::int32_t released = NewStereoManager();
  ASSERT_GE(released, 0);
  ASSERT_EQ(ReleaseIMAManager(released), 0);
  // Besides a handle that was once live, the values are the extremes of the 32-bit range, -1, and
  // the error code itself, as a caller would pass it after ignoring a failed call.
  for (std::int32_t h : {released, -1, 0x7fffffff, static_cast<std::int32_t>(0x80000000u),
                         IMA_HANDLER_INVALID_HANDLE}) {
    for (const auto& [name, call] : HandleCalls()) {
      // The size queries must return the error code too, not 0, or a dead handle would look like
      // an empty track.
      EXPECT_EQ(call(h), IMA_HANDLER_INVALID_HANDLE) << name << " with handle " << h;
    }
  }
}

// Codes that would decode to more sample values than 32 bits count are refused before a byte of
// them is read: 2^31 - 1 bytes of mono 2048-byte blocks would hold about 2^32 values. The bytes
// are a mapping of that size that holds no memory.
TEST(IMAEntryPoints, CodesForMoreThan32BitsOfSamplesAreRefused) {
  // 2147483647 bytes hold 1048575 whole blocks, and at 4089 values each that makes 4287623175,
  // about twice what a signed 32-bit count can take.
  const std::int32_t h = GetIMAManager(2048, 0, 1, &kIMAManagerGuid);
  ASSERT_GE(h, 0);
  const std::size_t size = 0x7fffffff;
  // MAP_NORESERVE and read-only access let nearly 2 GB of address space be mapped without
  // committing memory for it. The mapping is real, so the pointer and size handed over are a valid
  // pair.
  void* codes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(codes, MAP_FAILED);
  EXPECT_EQ(IMALoadCodes(h, static_cast<const std::uint8_t*>(codes), 0x7fffffff),
            IMA_HANDLER_INVALID_ARGUMENT);
  // A refused load leaves the handle empty yet usable: the size query answers 0 and the release
  // below succeeds.
  EXPECT_EQ(IMAGetDecompressedSize(h), 0);
  munmap(codes, size);
  EXPECT_EQ(ReleaseIMAManager(h), 0);
}

TEST(IMAEntryPoints, CallsOutOfOrderWorkOnNothing) {
  const std::int32_t h = NewStereoManager();
  ASSERT_GE(h, 0);
  // The fill value shows up any write: with nothing loaded, IMACompress must succeed and leave
  // these bytes as they are.
  std::vector<std::uint8_t> untouched(16, 0x5a);
  EXPECT_EQ(IMAGetCompressedSize(h), 0);
  EXPECT_EQ(IMACompress(h, untouched.data()), 0);
  // A null destination is fine as long as there are no bytes to copy; the same call is refused
  // further down, once a block is loaded.
  EXPECT_EQ(IMACompress(h, nullptr), 0);
  EXPECT_EQ(IMAUnloadSamples(h), 0);
  EXPECT_EQ(IMAGetDecompressedSize(h), 0);
  EXPECT_EQ(IMADecompress(h, nullptr), 0);
  EXPECT_EQ(IMAUnloadCodes(h), 0);
  EXPECT_EQ(untouched, std::vector<std::uint8_t>(16, 0x5a));
  // Empty tracks, as the tool passes them.
  EXPECT_EQ(IMALoadSamples(h, nullptr, 0), 0);
  EXPECT_EQ(IMAGetCompressedSize(h), 0);
  EXPECT_EQ(IMALoadCodes(h, nullptr, 0), 0);
  EXPECT_EQ(IMAGetDecompressedSize(h), 0);
  // Bad arguments are refused, and what was loaded before is gone.
  std::vector<std::int16_t> samples(4082, 100);
  EXPECT_EQ(IMALoadSamples(h, samples.data(), 4082), 0);
  EXPECT_EQ(IMAGetCompressedSize(h), 2048);
  EXPECT_LT(IMACompress(h, nullptr), 0) << "blocks to copy and nowhere to put them";
  // The failed load must also drop the block loaded above, so the next size query gives 0 and not
  // 2048. Otherwise a caller that missed the error would go on to fetch the previous track.
  EXPECT_LT(IMALoadSamples(h, nullptr, 5), 0);
  EXPECT_EQ(IMAGetCompressedSize(h), 0);
  EXPECT_LT(IMALoadSamples(h, samples.data(), -1), 0);
  std::vector<std::uint8_t> block(2048, 0);
  EXPECT_EQ(IMALoadCodes(h, block.data(), 2048), 0);
  EXPECT_LT(IMADecompress(h, nullptr), 0) << "samples to decode and nowhere to put them";
  EXPECT_LT(IMALoadCodes(h, nullptr, 2048), 0);
  EXPECT_EQ(IMAGetDecompressedSize(h), 0);
  EXPECT_LT(IMALoadCodes(h, untouched.data(), -1), 0);
  // The block calls take both pointers from the caller, so each is tried as null in turn with the
  // other one valid.
  EXPECT_LT(IMACompressBlock(h, nullptr, block.data()), 0);
  EXPECT_LT(IMACompressBlock(h, samples.data(), nullptr), 0);
  EXPECT_LT(IMADecompressBlock(h, block.data(), nullptr), 0);
  EXPECT_LT(IMADecompressBlock(h, nullptr, samples.data()), 0);
  EXPECT_EQ(ReleaseIMAManager(h), 0);
  // The second release finds the handle dead and must answer with the code, not end the record
  // twice.
  EXPECT_EQ(ReleaseIMAManager(h), IMA_HANDLER_INVALID_HANDLE);
}

TEST(IMAEntryPoints, ToolSequenceCompressesAndTheCallerMayReuseItsBuffer) {
  const std::int32_t h = NewStereoManager();
  ASSERT_GE(h, 0);
  const std::int32_t b = IMAGetDecompSizeBySize(h, 2048);
  ASSERT_EQ(b, 4082);
  // Three full blocks and 7 frames more: 6130 frames or 12260 values, which need four blocks, the
  // last of them mostly padding.
  const auto input = ima_test::MakeSignal({"music", TSignal::Music, 300, 44100}, 3 * 2041 + 7, 2);
  std::vector<std::int16_t> buffer = input;
  ASSERT_EQ(IMALoadSamples(h, buffer.data(), static_cast<std::int32_t>(buffer.size())), 0);
  // The tool shrinks its sample buffer and writes the compressed bytes over it.
  std::fill(buffer.begin(), buffer.end(), std::int16_t{-7});
  const std::int32_t size = IMAGetCompressedSize(h);
  ASSERT_EQ(size, 4 * 2048) << "a partial last block is padded";
  std::vector<std::uint8_t> compressed(static_cast<std::size_t>(size));
  EXPECT_EQ(IMACompress(h, compressed.data()), 0);
  EXPECT_EQ(IMAUnloadSamples(h), 0);
  EXPECT_EQ(IMAGetCompressedSize(h), 0);

  // The same blocks come from the block entry point, and decode through the handle as through the
  // codec.
  std::vector<std::int16_t> padded = input;
  // The padding is zeros up to 4 * 4082 = 16328 values, because the block entry point takes no
  // count and reads a whole block each time.
  padded.resize(4 * 4082, 0);
  std::vector<std::uint8_t> one(2048);
  for (int blk = 0; blk < 4; ++blk) {
    EXPECT_EQ(IMACompressBlock(h, padded.data() + blk * 4082, one.data()), 0);
    // Equality here means that a block's bytes depend on its own samples alone, not on the blocks
    // before it.
    EXPECT_TRUE(std::equal(one.begin(), one.end(), compressed.begin() + blk * 2048)) << blk;
  }
  ASSERT_EQ(IMALoadCodes(h, compressed.data(), size + 100), 0) << "the partial block is dropped";
  ASSERT_EQ(IMAGetDecompressedSize(h), 4 * 4082);
  std::vector<std::int16_t> decoded(4 * 4082);
  EXPECT_EQ(IMADecompress(h, decoded.data()), 0);
  EXPECT_EQ(decoded, ima_test::DecodeAll(ima_test::Layout(2048, 2), compressed));
  std::vector<std::int16_t> first(4082);
  EXPECT_EQ(IMADecompressBlock(h, compressed.data(), first.data()), 0);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), decoded.begin()));
  // Compared with the padded input, because the decoded track includes the padding of the last
  // block and the two lengths must match.
  EXPECT_GT(ima_test::SnrDb(padded, decoded), 30);
  EXPECT_EQ(IMAUnloadCodes(h), 0);
  EXPECT_EQ(ReleaseIMAManager(h), 0);
}

// The track compressed through the library with the environment variable set to value ("" for
// unset).
std::vector<std::uint8_t> CompressedWith(const char* variable, const char* value,
                                         const std::vector<std::int16_t>& input) {
  // The variable is set before the handle is made, so it holds for every library call of this run.
  EXPECT_EQ(*value == '\0' ? unsetenv(variable) : setenv(variable, value, 1), 0);
  const std::int32_t h = NewStereoManager();
  EXPECT_GE(h, 0);
  EXPECT_EQ(IMALoadSamples(h, input.data(), static_cast<std::int32_t>(input.size())), 0);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(IMAGetCompressedSize(h)));
  EXPECT_EQ(IMACompress(h, out.data()), 0);
  EXPECT_EQ(ReleaseIMAManager(h), 0);
  // The variable is removed, not put back to an earlier value, so later tests run without it.
  EXPECT_EQ(unsetenv(variable), 0);
  return out;
}

TEST(IMAEntryPoints, ThreadKnobDoesNotChangeTheOutput) {
  // Five blocks, so that 4 threads have to share them unevenly and 9 threads are more than there
  // are blocks.
  const auto input = ima_test::MakeSignal({"noise", TSignal::Noise, 0, 44100}, 5 * 2041, 2);
  const auto one = CompressedWith("XAPACK_IMA_THREADS", "1", input);
  EXPECT_EQ(CompressedWith("XAPACK_IMA_THREADS", "4", input), one);
  EXPECT_EQ(CompressedWith("XAPACK_IMA_THREADS", "9", input), one);
}

TEST(IMAEntryPoints, KernelKnobDoesNotChangeTheOutput) {
  // An empty value unsets the variable and leaves the choice to the library. On a processor where
  // that choice is the portable kernel, both runs use the same one.
  const auto input = ima_test::MakeSignal({"quiet", TSignal::QuietMusic, 330, 44100}, 5 * 2041, 2);
  EXPECT_EQ(CompressedWith("XAPACK_IMA_KERNEL", "portable", input),
            CompressedWith("XAPACK_IMA_KERNEL", "", input));
}

// What the callback gathers during a load. Caller must be set before the load starts. There is no
// lock, because the reports are expected on the calling thread alone; OtherThread records a breach
// of that.
struct TProgressLog {
  std::thread::id Caller;
  bool OtherThread = false;
  std::vector<std::pair<std::int32_t, std::int32_t>> Reports;  // done, total
};

// The context is the pointer given to IMASetProgressCallback, so the log must stay alive while the
// handle may still report.
void IMA_CALL NoteProgress(void* context, std::int32_t done, std::int32_t total) {
  auto& log = *static_cast<TProgressLog*>(context);
  if (std::this_thread::get_id() != log.Caller) log.OtherThread = true;
  log.Reports.emplace_back(done, total);
}

// The optional progress entry point: reports rise on the calling thread and end at the total,
// whatever the number of threads, and the blocks are the same as without it.
TEST(IMAEntryPoints, ProgressRisesOnTheCallingThreadAndEndsAtTheTotal) {
  // 23 blocks do not divide evenly among 4 or 9 threads, so the threads cannot all finish equal
  // shares.
  const std::int32_t blocks = 23;
  const auto input = ima_test::MakeSignal({"noise", TSignal::Noise, 0, 44100}, blocks * 2041, 2);
  const auto count = static_cast<std::int32_t>(input.size());
  // The reference blocks come from a handle that never had a callback.
  const std::int32_t plain = NewStereoManager();
  ASSERT_EQ(IMALoadSamples(plain, input.data(), count), 0);
  std::vector<std::uint8_t> expected(static_cast<std::size_t>(IMAGetCompressedSize(plain)));
  EXPECT_EQ(IMACompress(plain, expected.data()), 0);
  EXPECT_EQ(ReleaseIMAManager(plain), 0);

  for (const char* threads : {"1", "4", "9"}) {
    SCOPED_TRACE(threads);
    ASSERT_EQ(setenv("XAPACK_IMA_THREADS", threads, 1), 0);
    const std::int32_t h = NewStereoManager();
    TProgressLog log;
    log.Caller = std::this_thread::get_id();
    ASSERT_EQ(IMASetProgressCallback(h, NoteProgress, &log), 0);
    ASSERT_EQ(IMALoadSamples(h, input.data(), count), 0);
    // Checked straight after the load, before IMACompress: the work and its reports belong to
    // IMALoadSamples, and IMACompress hands out the finished blocks.
    EXPECT_FALSE(log.OtherThread);
    ASSERT_FALSE(log.Reports.empty());
    for (std::size_t i = 0; i < log.Reports.size(); ++i) {
      EXPECT_EQ(log.Reports[i].second, blocks);
      if (i > 0) {
        // Strictly rising, so no count comes twice, though counts may be skipped. The totals are
        // in blocks, not in sample values.
        EXPECT_GT(log.Reports[i].first, log.Reports[i - 1].first);
      }
    }
    EXPECT_EQ(log.Reports.back().first, blocks);
    std::vector<std::uint8_t> out(expected.size());
    EXPECT_EQ(IMACompress(h, out.data()), 0);
    EXPECT_EQ(out, expected);

    // Null stops the reports.
    log.Reports.clear();
    ASSERT_EQ(IMASetProgressCallback(h, nullptr, nullptr), 0);
    // Loading again on the same handle shows that the callback can be removed after use.
    ASSERT_EQ(IMALoadSamples(h, input.data(), count), 0);
    EXPECT_TRUE(log.Reports.empty());
    EXPECT_EQ(ReleaseIMAManager(h), 0);
  }
  ASSERT_EQ(unsetenv("XAPACK_IMA_THREADS"), 0);
}

TEST(IMAEntryPoints, HandlesAreIndependent) {
  const std::int32_t stereo = NewStereoManager();
  const std::int32_t mono = GetIMAManager(2048, 0, 1, &kIMAManagerGuid);
  ASSERT_GE(stereo, 0);
  ASSERT_GE(mono, 0);
  EXPECT_NE(stereo, mono);
  // 4089 values are exactly one mono block, hence 2048 bytes for that handle while the stereo one
  // stays at 0.
  std::vector<std::int16_t> samples(4089, 1000);
  EXPECT_EQ(IMALoadSamples(mono, samples.data(), 4089), 0);
  EXPECT_EQ(IMAGetCompressedSize(mono), 2048);
  EXPECT_EQ(IMAGetCompressedSize(stereo), 0);
  EXPECT_EQ(ReleaseIMAManager(mono), 0);
  // Ending one handle must leave the other live with its own layout.
  EXPECT_EQ(IMAGetDecompBlockSize(stereo), 4082);
  EXPECT_EQ(ReleaseIMAManager(stereo), 0);
}

}  // namespace
