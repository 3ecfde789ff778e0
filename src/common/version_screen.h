// What "--version" shows: the tool's version and those of the libraries it loads.
#pragma once

// xapack's: one line each for the tool, the decoding library and the compressor library. Each
// library is loaded here and released again; one that does not load gets a line that says so,
// with the reason on standard error.
void ShowVersions();

// xaunpack's: its own line, then the compressor library's when the library loads beside the
// executable (it is released again), else a line that says it does not, with the reason on
// standard error.
void ShowUnpackVersions();
