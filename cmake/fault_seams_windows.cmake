# Fault seams for the Windows program, in a build with the tests: copies of xapack.exe,
# xaunpack.exe, audiere.dll and IMAMgr.dll in faults/bin, linked from the very objects of the
# real ones, in which every reference to a Win32 call of the platform layer and of the decoding
# library's file layer, and to an allocation function, is renamed (objcopy --redefine-syms) to a
# wrapper that a test can make fail (tests/faults/windows_fault_wraps.cpp). GNU ld's --wrap
# would reach the static runtimes and decoders linked into each file as well; the rename reaches
# only our own objects, as --wrap does on Linux, where everything else is a shared library.
find_package(Threads REQUIRED)
set(XAPACK_WINDOWS_FAULT_BIN ${CMAKE_BINARY_DIR}/faults/bin)
# Each call with its stdcall decoration, as the import libraries name it.
set(XAPACK_WINDOWS_FAULT_CALLS
  CreateFileW@28 ReadFile@20 WriteFile@20 GetFileSizeEx@8 SetFilePointerEx@20
  FlushFileBuffers@4 MoveFileExW@12 DeleteFileW@4 CloseHandle@4 GetFileType@4
  GetFileInformationByHandle@8 GetFinalPathNameByHandleW@16 SetFileInformationByHandle@16
  CreateDirectoryW@8 GetFileAttributesW@4 GetFullPathNameW@16 WNetGetUniversalNameW@16
  GetStdHandle@4 GetConsoleMode@8 WriteConsoleW@20 GetModuleFileNameW@12 LoadLibraryW@4
  FormatMessageW@28 GetLocaleInfoW@16 GetProcessAffinityMask@12 GlobalMemoryStatusEx@4)
# operator new (array and nothrow forms too) with i686's unsigned int size, and the C ones.
set(XAPACK_WINDOWS_FAULT_ALLOCATIONS
  _Znwj _Znaj _ZnwjRKSt9nothrow_t _ZnajRKSt9nothrow_t malloc calloc realloc)

set(renames "")
foreach(call IN LISTS XAPACK_WINDOWS_FAULT_CALLS)
  string(REGEX REPLACE "@.*" "" name ${call})
  # Called through the import pointer, or (declared without import) by name.
  string(APPEND renames "__imp__${call} _XapackFaultImport_${name}\n_${call} _XapackFault_${call}\n")
endforeach()
foreach(allocation IN LISTS XAPACK_WINDOWS_FAULT_ALLOCATIONS)
  string(REGEX REPLACE "^_" "" name ${allocation})
  string(APPEND renames "_${allocation} _XapackFault_${name}\n")
endforeach()
set(XAPACK_WINDOWS_FAULT_RENAMES ${CMAKE_BINARY_DIR}/faults/renamed_symbols.txt)
file(WRITE ${XAPACK_WINDOWS_FAULT_RENAMES} "${renames}")

# Appends to the lists named out_statics and out_others what target links, in order: our static
# libraries (through each other too), and every other item.
function(xapack_fault_links target out_statics out_others)
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(item IN LISTS links)
    set(static OFF)
    if(TARGET ${item})
      get_target_property(type ${item} TYPE)
      get_target_property(imported ${item} IMPORTED)
      if(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
        set(static ON)
      endif()
    endif()
    if(static)
      list(APPEND ${out_statics} ${item})
      xapack_fault_links(${item} ${out_statics} ${out_others})
    else()
      list(APPEND ${out_others} ${item})
    endif()
  endforeach()
  set(${out_statics} ${${out_statics}} PARENT_SCOPE)
  set(${out_others} ${${out_others}} PARENT_SCOPE)
endfunction()

# xapack_windows_fault_copy(PRODUCT [SOURCES file...]): PRODUCT's copy under its own output name
# in faults/bin, from PRODUCT's objects and the static libraries of ours it links, renamed, then
# what else they link.
function(xapack_windows_fault_copy product)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  set(statics "")
  set(others "")
  xapack_fault_links(${product} statics others)
  list(REMOVE_DUPLICATES statics)
  set(dir ${CMAKE_BINARY_DIR}/faults/${product})
  set(objects ${dir}/libobjects.a)
  add_custom_command(OUTPUT ${objects}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${objects}
    COMMAND ${CMAKE_AR} qc ${objects} "$<TARGET_OBJECTS:${product}>"
    COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${XAPACK_WINDOWS_FAULT_RENAMES} ${objects}
    COMMAND ${CMAKE_RANLIB} ${objects}
    DEPENDS "$<TARGET_OBJECTS:${product}>" ${XAPACK_WINDOWS_FAULT_RENAMES}
    COMMAND_EXPAND_LISTS VERBATIM)
  set(copies "")
  foreach(library IN LISTS statics)
    set(copy ${dir}/lib${library}.a)
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${XAPACK_WINDOWS_FAULT_RENAMES}
              $<TARGET_FILE:${library}> ${copy}
      COMMAND ${CMAKE_RANLIB} ${copy}
      DEPENDS ${library} $<TARGET_FILE:${library}> ${XAPACK_WINDOWS_FAULT_RENAMES} VERBATIM)
    list(APPEND copies ${copy})
  endforeach()

  set(target ${product}_with_fault_seams)
  set(sources ${PROJECT_SOURCE_DIR}/tests/faults/windows_fault_wraps.cpp ${arg_SOURCES})
  get_target_property(type ${product} TYPE)
  if(type STREQUAL "EXECUTABLE")
    add_executable(${target} ${sources} ${PROJECT_SOURCE_DIR}/tests/faults/windows_fault_points.cpp)
  else()
    add_library(${target} SHARED ${sources})
    set_target_properties(${target} PROPERTIES PREFIX "")
  endif()
  add_custom_target(${target}_objects DEPENDS ${objects} ${copies})
  add_dependencies(${target} ${target}_objects)
  get_target_property(output_name ${product} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${product})
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name}
    RUNTIME_OUTPUT_DIRECTORY ${XAPACK_WINDOWS_FAULT_BIN} ARCHIVE_OUTPUT_DIRECTORY ${dir}
    LINK_DEPENDS "${objects};${copies}")
  target_link_libraries(${target} PRIVATE -Wl,--whole-archive ${objects} -Wl,--no-whole-archive
                        ${copies} ${others} mpr)
endfunction()

xapack_windows_fault_copy(xapack)
xapack_windows_fault_copy(xaunpack)
xapack_windows_fault_copy(audiere SOURCES ${PROJECT_SOURCE_DIR}/libs/audiere/src/audiere.def)
xapack_windows_fault_copy(imamgr SOURCES ${PROJECT_SOURCE_DIR}/libs/imamgr/src/IMAMgr.def)
