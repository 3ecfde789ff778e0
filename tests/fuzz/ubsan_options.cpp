// UndefinedBehaviorSanitizer's options for the decoding targets. The instrumented decoders keep
// its checks recoverable, so that a known harmless report can be suppressed by its function;
// any other report stops the run as one in our own code does.
extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1:suppressions=" XAPACK_FUZZ_UBSAN_SUPPRESSIONS;
}
