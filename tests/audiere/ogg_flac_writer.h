// Writes FLAC in an Ogg container with libFLAC's own encoder, for the tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace audiere_test {

// samples: interleaved, right-aligned at bits (8..24); an empty vector writes a stream of
// metadata alone. True on success.
bool WriteOggFlac(const std::filesystem::path& path, int channels, int rate, int bits,
                  const std::vector<std::int32_t>& samples);

}  // namespace audiere_test
