// What the fault and leak tests share: a small good input, the tool copied where an
// unprivileged user can run it, and runs inside a test folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace reliability {

// A rate the compressor's block fits exactly (11 x 4082), so that /compress adds no warning.
inline constexpr int kGoodRate = 44902;
inline constexpr int kGoodFrames = 3000;

// Writes a 16-bit stereo WAV of kGoodFrames frames at kGoodRate with libsndfile.
void WriteGoodInput(const std::filesystem::path& path);
// Writes a WAV of the given libsndfile subtype (SF_FORMAT_PCM_16, ...).
void WriteWavInput(const std::filesystem::path& path, int subtype, int channels, int rate,
                   int frames);

// Lines as the tool ends them.
std::string Lines(const std::vector<std::string>& lines);

// The console lines of a run of one good input up to where the new file is made (before the
// track is loaded), and those of the work that follows until it is written.
std::vector<std::string> LinesBeforeOpening();
std::vector<std::string> LinesOfTheWork(bool compress);

// Copies xapack and its two libraries into folder (made readable and searchable by everyone),
// so that a user without the test's rights can run them; returns the executable's path.
std::filesystem::path CopyToolFor(const std::filesystem::path& folder);

// Runs program as the user nobody (group nogroup, no other groups) through setpriv.
test_support::TRunResult RunAsNobody(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     const test_support::TRunOptions& options);

// Opens folder to everyone (the test folders start private to their owner).
void OpenToEveryone(const std::filesystem::path& folder);

// The arguments of a run: [/compress] xa_path input...
std::vector<std::string> Arguments(bool compress, const std::vector<std::string>& paths);

}  // namespace reliability
