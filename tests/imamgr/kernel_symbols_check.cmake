# The x86 kernels' object files are built for AVX2 or AVX-512, so any function they define for the
# linker to share (an inline function or template copy) could be picked for code that runs on any
# processor. Each may define one global function, its entry point, and nothing weak.
#   cmake -DNM=<nm> -DOBJECTS=<objects; separated> -P kernel_symbols_check.cmake
foreach(name IN ITEMS avx2 avx512)
  set(kernel "")
  foreach(object IN LISTS OBJECTS)
    if(object MATCHES "ima_search_kernel_${name}\\.")
      set(kernel "${object}")
    endif()
  endforeach()
  if(NOT kernel)
    message(FATAL_ERROR "no ${name} kernel object among: ${OBJECTS}")
  endif()
  execute_process(COMMAND "${NM}" --defined-only "${kernel}" OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${kernel}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  set(shared "")
  foreach(line IN LISTS lines)
    # global or weak code; the shared tables are data (V, u), the same bytes in every object
    if(line MATCHES " [TWi] (.*)$")
      list(APPEND shared "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  string(TOUPPER "${name}" upper)
  list(LENGTH shared count)
  if(NOT count EQUAL 1 OR NOT shared MATCHES "${upper}SearchStep")
    message(FATAL_ERROR "the ${name} kernel shares more than its entry point: ${shared}")
  endif()
endforeach()
