// Why an input could not be read: the decoding library only says that it could not, so the
// reason is found here, from what the system says about the path and what its first bytes look
// like.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the decoding library says of an open that failed (AdrGetOpenFailure): an
// adr::OpenFailure, and the system's error number of a failed read. Kind 0 where the library
// does not say.
struct TOpenFailure {
  std::int32_t Kind = 0;
  std::int32_t SystemError = 0;
};

// One short phrase for the report on standard error: the system's text ("No such file or
// directory", "Permission denied", "Input/output error" for a read of the library's that
// failed), "out of memory", or what the content is and why the library refused it.
std::string InputFailureReason(const std::string& path, const TOpenFailure& failure);

// Why path cannot be opened as a regular file and read, in the same words: the system's text,
// "Is a directory", or what else it is; empty when it can be.
std::string FileAccessReason(const std::string& path);

// What a file whose first bytes are head looks like, with its article ("a ZIP archive",
// "text"); empty when the bytes are not recognised. audio is set when it is a family the
// decoding library decodes. A pure function, tested with bytes alone.
std::string DescribeContent(std::string_view head, bool& audio);
