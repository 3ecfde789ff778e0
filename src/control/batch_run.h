// A batch: many conversions in one run (/each, /list), side by side on the machine's cores, each
// file's lines printed together when it ends, a failure never stopping the others, and one
// summary at the end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "control/batch_plan.h"
#include "control/command_line.h"

// Runs the batch that values ask for: checks /jobs and /out, works out the conversions
// (refusing clashes before anything is converted), converts them and writes the summary
// "Converted %d of %d files; %d failed." with each failed conversion named on standard error.
// Returns the exit status: 0 when every file was written, 1 when any failed (or the command
// line's values were wrong), 2 when the batch names no conversion.
int RunBatch(const TCommandLine& values, const std::vector<std::string>& args);

// The conversions of batch, converted on up to `jobs` files at once (0: as many as the cores),
// each one's lines under its heading "File %zu of %zu: <title>" when it ends (under /quiet only
// for a file with an error or a warning); a refused one counts as failed. Returns the indices
// of the failed ones, in order.
std::vector<std::size_t> ConvertBatch(std::vector<TBatchConversion>& batch, int jobs, bool quiet);
