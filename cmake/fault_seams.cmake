# Fault seams for a test build (XAPACK_FAULT_SEAMS): the tool and both libraries are linked with
# the linker's --wrap over the system calls and allocations of their own code, so that a test
# can make the Nth of them fail (tests/faults). The product code is compiled as in every build.
set(XAPACK_FAULT_WRAPPED_CALLS
  open openat close read pread write lseek fstat stat lstat readlink getcwd faccessat fchown
  fchmod fsync renameat unlinkat getrandom dlopen fcntl dup2 poll isatty fallocate mkdir
  sched_getaffinity)
set(XAPACK_FAULT_WRAPPED_ALLOCATIONS
  malloc calloc realloc aligned_alloc posix_memalign
  _Znwm _Znam _ZnwmSt11align_val_t _ZnamSt11align_val_t _ZnwmRKSt9nothrow_t _ZnamRKSt9nothrow_t)

# The one counter: in each executable, exported, so that the libraries it loads count on it too.
add_library(xapack_fault_points OBJECT ${PROJECT_SOURCE_DIR}/tests/faults/fault_points.cpp)
target_link_libraries(xapack_fault_points PRIVATE xapack_warnings)

add_library(xapack_fault_wraps STATIC ${PROJECT_SOURCE_DIR}/tests/faults/fault_wraps.cpp)
set_target_properties(xapack_fault_wraps PROPERTIES CXX_VISIBILITY_PRESET hidden)
target_link_libraries(xapack_fault_wraps PRIVATE xapack_warnings)

function(xapack_fault_seams target)
  set(options)
  foreach(symbol IN LISTS XAPACK_FAULT_WRAPPED_CALLS XAPACK_FAULT_WRAPPED_ALLOCATIONS)
    list(APPEND options "LINKER:--wrap=${symbol}")
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:xapack_fault_points>)
    list(APPEND options "LINKER:--export-dynamic-symbol=XapackFaultNow"
         "LINKER:--export-dynamic-symbol=XapackFaultErrno")
  endif()
  target_link_options(${target} PRIVATE ${options})
  target_link_libraries(${target} PRIVATE xapack_fault_wraps)
endfunction()
