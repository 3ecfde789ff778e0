#include "compress/compress_progress.h"

#include <cstdio>

#include "common/ima_binding.h"
#include "platform/platform.h"

namespace {

// A few times a second: often enough to look alive, seldom enough to cost nothing.
constexpr std::chrono::milliseconds kRedrawInterval{250};
// Before this, the rate of blocks says little about the time left.
constexpr double kSecondsBeforeEstimate = 0.5;

std::string TimeText(double seconds) {
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%lld s", whole);
  } else {
    std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
  }
  return text;
}

void Draw(TCompressProgress& progress, const std::string& line) {
  std::string text(1, '\r');
  text += line;
  // Blanks over what is left of a longer line before.
  if (line.size() < progress.DrawnWidth) text.append(progress.DrawnWidth - line.size(), ' ');
  platform::WriteStandardError(text);
  progress.DrawnWidth = line.size();
}

}  // namespace

std::string CompressProgressLine(std::int64_t done, std::int64_t total, double elapsed_seconds) {
  const std::int64_t percent = total > 0 ? done * 100 / total : 100;
  std::string line = "xapack: compressing, ";
  line += std::to_string(percent);
  line += " % of blocks done";
  if (done > 0 && done < total && elapsed_seconds >= kSecondsBeforeEstimate) {
    const double left =
        elapsed_seconds * static_cast<double>(total - done) / static_cast<double>(done);
    line += ", about ";
    line += TimeText(left);
    line += " left";
  }
  return line;
}

void StartCompressProgress(TCompressProgress& progress, std::int64_t total_blocks) {
  progress = TCompressProgress{};
  progress.TotalBlocks = total_blocks;
  progress.Shown = IMAHeader.IMASetProgressCallback != nullptr && total_blocks > 0 &&
                   platform::StandardErrorIsTerminal();
  progress.Start = std::chrono::steady_clock::now();
}

void IMA_CALL ReportCompressProgress(void* context, std::int32_t blocks_done,
                                     std::int32_t blocks_total) {
  auto& progress = *static_cast<TCompressProgress*>(context);
  if (!progress.Shown || blocks_done < 0 || blocks_total < 0) return;
  const auto now = std::chrono::steady_clock::now();
  // The first report is drawn at once, then a few times a second.
  if (progress.Drawn && now - progress.LastDrawn < kRedrawInterval) return;
  progress.Drawn = true;
  progress.LastDrawn = now;
  const double elapsed = std::chrono::duration<double>(now - progress.Start).count();
  Draw(progress,
       CompressProgressLine(progress.BlocksBefore + blocks_done, progress.TotalBlocks, elapsed));
}

void EndTrackProgress(TCompressProgress& progress, std::int64_t track_blocks) {
  progress.BlocksBefore += track_blocks;
  if (!progress.Shown || progress.DrawnWidth == 0) return;
  std::string blank(progress.DrawnWidth + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  platform::WriteStandardError(blank);
  progress.DrawnWidth = 0;
  // The next track draws its first report at once.
  progress.Drawn = false;
}
