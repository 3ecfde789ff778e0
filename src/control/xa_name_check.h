// The XA name, checked before any file is touched: a run may replace an earlier XA file, never
// one of its own inputs or a file of another kind (a WAV named by mistake, an empty variable in
// a script that moves an input into the XA name's place).
#pragma once

#include <string>

// Writes the error line and returns false when xa_path is the same file as an input (also
// through hard or symbolic links), or an existing regular file that is neither empty nor an XA
// file. input1_path is empty without a second input.
bool CheckXAName(const std::string& xa_path, const std::string& input0_path,
                 const std::string& input1_path);
