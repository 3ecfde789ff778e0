// xaunpack's run: describe and check one XA file, and write its tracks as WAV files when asked.
#pragma once

#include <string>

// Reports every outcome on the console; has no result. out0 and out1 are empty when that track
// is not to be written. With adpcm, compressed tracks are written as IMA ADPCM WAV files as
// they are; without it they are decoded by the compressor library, which is loaded then.
void RunUnpack(const std::string& xa_path, const std::string& out0, const std::string& out1,
               bool adpcm);
