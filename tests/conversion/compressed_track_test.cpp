// Compressed tracks are standard IMA ADPCM: libsndfile reads them back the way the compressor
// library's own decoder does, and close to the input.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "imamgr_abi.h"
#include "test_support.h"
#include "wav_fixtures.h"

namespace {

namespace fs = std::filesystem;
using wav_fixtures::ReadXAFields;

// The compressor library's decoder, reached the way any user of the library would.
class CompressorLibrary {
 public:
  // If the library or one of the three functions is not found, the pointer concerned stays null
  // and Usable returns false; the constructor itself reports nothing. RTLD_NOW resolves the
  // library's symbols at once, and RTLD_LOCAL keeps them out of later lookups.
  CompressorLibrary() {
    handle_ = dlopen((test_support::BinDir() / "libIMAMgr.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    // decltype takes only the function's type from the header, so the test needs no link to the
    // library, and the cast follows the declared signature.
    get_manager_ = reinterpret_cast<decltype(&GetIMAManager)>(dlsym(handle_, "GetIMAManager"));
    release_manager_ =
        reinterpret_cast<decltype(&ReleaseIMAManager)>(dlsym(handle_, "ReleaseIMAManager"));
    decompress_block_ =
        reinterpret_cast<decltype(&IMADecompressBlock)>(dlsym(handle_, "IMADecompressBlock"));
  }
  ~CompressorLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  bool Usable() const { return get_manager_ && release_manager_ && decompress_block_; }

  // Decodes whole 2048-byte stereo blocks, one after another.
  std::vector<std::int16_t> Decode(const std::uint8_t* blocks, std::size_t size) {
    std::int32_t manager = get_manager_(2048, 0, 2, &kIMAManagerGuid);
    EXPECT_GE(manager, 0);
    std::vector<std::int16_t> samples;
    for (std::size_t offset = 0; offset + 2048 <= size; offset += 2048) {
      // A stereo IMA ADPCM block has 4 header bytes per channel, each holding one first sample.
      // The other 2040 bytes hold two samples each: 4080 + 2 = 4082 values, or 2041 frames.
      std::vector<std::int16_t> block(4082);
      decompress_block_(manager, blocks + offset, block.data());
      samples.insert(samples.end(), block.begin(), block.end());
    }
    release_manager_(manager);
    return samples;
  }

 private:
  void* handle_ = nullptr;
  decltype(&GetIMAManager) get_manager_ = nullptr;
  decltype(&ReleaseIMAManager) release_manager_ = nullptr;
  decltype(&IMADecompressBlock) decompress_block_ = nullptr;
};

// The decoded vector must be at least as long as the reference, whose length drives the loop. Both
// energies are summed as doubles, because a squared difference of 65535 would not fit an int.
double SignalToNoiseDb(const std::vector<std::int16_t>& reference,
                       const std::vector<std::int16_t>& decoded) {
  double signal = 0;
  double noise = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    double difference = static_cast<double>(reference[i]) - decoded[i];
    signal += static_cast<double>(reference[i]) * reference[i];
    noise += difference * difference;
  }
  // The lower limit of 1 keeps identical inputs from dividing by zero. A signal energy a thousand
  // times the noise gives 30 dB.
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

// Quality floor for the tones-and-noise test signal; the library's own figures are in
// docs/performance.md.
constexpr double kMinimumSnrDb = 30;

TEST(CompressedTrack, DecodesWithLibsndfileAsWithTheLibraryAndCloseToTheInput) {
  CompressorLibrary library;
  ASSERT_TRUE(library.Usable()) << "libIMAMgr.so lacks its decoder";
  test_support::TempDir dir;
  // Five whole blocks and 700 frames, which the compressor drops. The rate of 40820 Hz below is 10
  // * 4082, so it is not adjusted.
  constexpr std::size_t kFrames = 5 * 2041 + 700;
  auto samples0 = wav_fixtures::StereoSignal(kFrames, 21);
  auto samples1 = wav_fixtures::StereoSignal(3 * 2041, 22);
  wav_fixtures::WriteWav16(dir / "a.wav", samples0, 2, 40820);
  wav_fixtures::WriteWav16(dir / "b.wav", samples1, 2, 40820);
  test_support::TRunOptions options;
  options.WorkingDirectory = dir.Path();
  auto run = test_support::RunXapack({"out.xa", "a.wav", "b.wav", "/compress"}, options);
  ASSERT_EQ(run.ExitStatus, 0) << run.Stdout;
  auto file = test_support::ReadFileBytes(dir / "out.xa");
  auto h = ReadXAFields(file);
  ASSERT_EQ(file.size(), h.Track1Offset + h.Track1Size);

  struct {
    std::uint32_t Offset, Size;
    std::vector<std::int16_t>* Input;
    std::size_t Blocks;
  } tracks[] = {{h.Track0Offset, h.Track0Size, &samples0, 5},
                {h.Track1Offset, h.Track1Size, &samples1, 3}};
  for (auto& track : tracks) {
    ASSERT_EQ(track.Size, track.Blocks * 2048);
    std::vector<std::uint8_t> blocks(file.begin() + track.Offset,
                                     file.begin() + track.Offset + track.Size);
    auto wav = wav_fixtures::ImaAdpcmWav(blocks, static_cast<int>(h.SampleRate));
    test_support::WriteFileBytes(dir / "ima.wav", wav.data(), wav.size());
    int channels = 0;
    auto by_libsndfile = wav_fixtures::ReadAllSamples(dir / "ima.wav", channels);
    EXPECT_EQ(channels, 2);
    auto by_library = library.Decode(blocks.data(), blocks.size());
    // Stops here on a wrong length, because the noise measurement below indexes the decoded
    // samples by the input's length.
    ASSERT_EQ(by_libsndfile.size(), track.Blocks * 4082);
    EXPECT_TRUE(by_libsndfile == by_library) << "libsndfile and the library decode differently";

    // The input is cut to what was compressed: for track 0, 5 * 4082 = 20410 of its 21810 values.
    std::vector<std::int16_t> input(track.Input->begin(),
                                    track.Input->begin() + static_cast<long>(track.Blocks * 4082));
    EXPECT_GE(SignalToNoiseDb(input, by_libsndfile), kMinimumSnrDb);
  }
}

}  // namespace
