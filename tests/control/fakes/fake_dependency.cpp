// A library that a fixture library depends on, for the case in which the loader cannot find it.
extern "C" __attribute__((visibility("default"))) int FakeDependency() {
  return 1;
}
