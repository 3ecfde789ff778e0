// Leaks that the fuzzers found inside the decoders themselves, on inputs whose open fails there;
// the decoding library calls them as documented and cannot reach the memory to free it. Each is
// suppressed by the library function whose error path drops the memory, so that the same
// allocations made by a successful open (which the backends free) still count, and so does
// everything else. The stacks are whole with the decoders built by scripts/fuzz-deps.sh; Debian's
// shared libraries name none of these functions, so a build with them (no XAPACK_FUZZ_DEPS) can
// only suppress by library, every leak inside the two.
// - libvorbisfile 1.3.7: `_bisect_forward_serialno`, reading the links of a chained stream,
//   returns on a later link's failure without freeing the serial-number list and the headers
//   it has read for the link before (ov_open_callbacks then fails).
// - libopusfile 0.12: `op_bisect_forward_serialno` returns when a link's start cannot be found
//   after its headers were parsed into a link it does not count yet, so op_open_callbacks' own
//   cleanup misses that link's comment strings.
extern "C" const char* __lsan_default_suppressions() {
#ifdef XAPACK_FUZZ_SHARED_DECODERS
  return "leak:libvorbisfile.so\n"
         "leak:libopusfile.so\n";
#else
  return "leak:^_bisect_forward_serialno$\n"
         "leak:^op_bisect_forward_serialno$\n";
#endif
}
