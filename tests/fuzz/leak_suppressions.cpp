// Leaks that the fuzzers found inside the Debian decoders themselves, on inputs whose open fails
// there; the decoding library calls them as documented and cannot reach the memory to free it.
// Each is a few bytes per failed open. Everything else still counts as a finding.
// - libvorbisfile 1.3.7: a damaged later link of a chained stream; ov_open_callbacks fails and
//   leaks the 8-byte serial-number list it was building.
// - libopusfile 0.12: damaged comment headers; op_open_callbacks fails inside opus_tags_parse and
//   leaks the comment strings read so far.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libvorbisfile.so\n"
         "leak:libopusfile.so\n";
}
