// What "--version" shows: the tool's version and those of the two libraries it loaded.
#pragma once

// Writes one line each for the tool, the decoding library and the compressor library. Both
// libraries are loaded.
void ShowVersions();
