/*
 * Prepares what the fault and leak tests run: WAV inputs, a folder holding the tool with its
 * libraries, argument lists and the console lines to expect. The good input and its expected lines
 * share kGoodRate, so a change of the rate reaches both. CopyToolFor yields the executable path
 * that RunAsNobody or a valgrind run can take as its program. A fixture that cannot be written or
 * copied throws, so the test fails there and not later in the tool's output.
 */
#include "run_support.h"

#include <sndfile.h>

#include <stdexcept>

#include "fixture_writers.h"

namespace reliability {

namespace fs = std::filesystem;

void WriteWavInput(const fs::path& path, int subtype, int channels, int rate, int frames) {
  // The WAV container is added here, so callers pass the bare subtype.
  if (!audiere_test::WriteWithSndfile(path, SF_FORMAT_WAV | subtype, channels, rate,
                                      audiere_test::MakeSignal(channels, frames, rate, 0.5))) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

void WriteGoodInput(const fs::path& path) {
  WriteWavInput(path, SF_FORMAT_PCM_16, 2, kGoodRate, kGoodFrames);
}

std::string Lines(const std::vector<std::string>& lines) {
  return test_support::Lines(lines);
}

std::vector<std::string> LinesBeforeOpening() {
  return {"Track #0: 2 channel(s), " + std::to_string(kGoodRate) + " Hz, 16 bits per sample"};
}

std::vector<std::string> LinesOfTheWork(bool compress) {
  std::vector<std::string> lines = {"Track #0: Loading samples"};
  if (compress) lines.push_back("Track #0: Compressing");
  return lines;
}

void OpenToEveryone(const fs::path& folder) {
  // Replaces the folder's mode with 0755, whatever it was before.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

fs::path CopyToolFor(const fs::path& folder) {
  // A folder that already exists is accepted, and files of the same names in it are overwritten.
  fs::create_directories(folder);
  OpenToEveryone(folder);
  for (const char* name : {"xapack", "libaudiere.so", "libIMAMgr.so"}) {
    fs::copy_file(test_support::BinDir() / name, folder / name,
                  fs::copy_options::overwrite_existing);
  }
  return folder / "xapack";
}

test_support::TRunResult RunAsNobody(const fs::path& program, const std::vector<std::string>& args,
                                     const test_support::TRunOptions& options) {
  // setpriv has to be started with the right to change user and groups. The "--" ends its own
  // options, so arguments of the program that begin with a dash reach the program.
  std::vector<std::string> all = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                                  program.string()};
  all.insert(all.end(), args.begin(), args.end());
  return test_support::Run("/usr/bin/setpriv", all, options);
}

std::vector<std::string> Arguments(bool compress, const std::vector<std::string>& paths) {
  std::vector<std::string> args;
  if (compress) args.push_back("/compress");
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

}  // namespace reliability
