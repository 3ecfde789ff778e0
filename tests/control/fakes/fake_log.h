// Fixture libraries note what the tool asked of them in a file named by XAPACK_FAKE_LOG, one
// line per call, so that a test can see the order of calls across both libraries.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// printf-style. Plain C formatting on purpose: some C++ library templates (std::to_string)
// bring unique symbols, which would keep the library loaded after dlclose and hide whether
// the tool released it.
inline void FakeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void FakeLog(const char* format, ...) {
  const char* path = std::getenv("XAPACK_FAKE_LOG");
  if (path == nullptr || *path == '\0') return;
  char line[4096];
  std::va_list args;
  va_start(args, format);
  int length = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (length < 0) return;
  std::size_t size = static_cast<std::size_t>(length) < sizeof line - 1
                         ? static_cast<std::size_t>(length)
                         : sizeof line - 2;
  line[size++] = '\n';
  std::FILE* log = std::fopen(path, "ab");
  if (log == nullptr) return;
  // Unbuffered, so that the line goes out in one write at the end of the file.
  std::setvbuf(log, nullptr, _IONBF, 0);
  std::fwrite(line, 1, size, log);
  std::fclose(log);
}
