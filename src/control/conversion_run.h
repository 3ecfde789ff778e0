// The conversion run: inputs to tracks, optional compression, the XA file written.
#pragma once

#include <string>

// Reports every outcome on the console; has no result. convert (/convert) makes each track fit
// instead of refusing it.
void RunConversion(const std::string& xa_path, const std::string& input0_path,
                   const std::string& input1_path, bool compress, bool parallel,
                   bool convert = false);
