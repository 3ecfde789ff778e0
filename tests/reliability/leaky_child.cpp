// A program that leaves a block and a descriptor behind on purpose, so that the leak tests can
// show that their valgrind harness sees both.
#include <fcntl.h>

#include <cstdlib>

int main() {
  void* volatile lost = std::malloc(100);
  lost = nullptr;
  (void)lost;
  return open("/dev/null", O_RDONLY) >= 0 ? 0 : 1;
}
