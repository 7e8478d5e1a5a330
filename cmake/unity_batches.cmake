# Unity batches: a target's units are compiled a few at a time, as one unit that includes them.
# The units of one folder share most of their headers and the templates those instantiate,
# which a batch parses, instantiates and optimises once instead of once per unit. A batch never
# crosses a folder, so a file added to a folder regroups that folder alone; the names a .cpp
# keeps to itself (an anonymous namespace, static) must differ between the files of a folder.
# -DCORVETAIL_UNITY=OFF compiles every unit on its own.
#
# The batches are written here rather than by CMake's UNITY_BUILD, whose batches include their
# units by absolute path: a clone in another folder would then miss the compiler cache for every
# batch. Ours include them relative to the source root, which every target has on its path.
option(CORVETAIL_UNITY "Compile the units of each folder in batches" ON)
# Units per batch: eight keep a batch of the application's units under about 2 GB of memory.
set(CORVETAIL_UNITY_BATCH 8)

# corvetail_unity_batches(<target> [ALONE <file>...]): batches the target's units by folder.
# The units named after ALONE (paths relative to the calling CMakeLists.txt) are compiled on
# their own: each already takes a gigabyte or two.
function(corvetail_unity_batches target)
  if(NOT CORVETAIL_UNITY)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ALONE")
  set(alone "")
  foreach(file IN LISTS arg_ALONE)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND alone "${file}")
  endforeach()
  get_target_property(sources ${target} SOURCES)
  set(folders "")
  foreach(source IN LISTS sources)
    get_filename_component(source "${source}" ABSOLUTE)
    get_source_file_property(definitions "${source}" COMPILE_DEFINITIONS)
    # Generated units, units with definitions of their own and the heavy ones stay apart.
    if(NOT source MATCHES "^${PROJECT_SOURCE_DIR}/.*\\.cpp$" OR definitions OR source IN_LIST alone)
      continue()
    endif()
    get_filename_component(folder "${source}" DIRECTORY)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT DEFINED files_${key})
      list(APPEND folders "${folder}")
    endif()
    list(APPEND files_${key} "${source}")
  endforeach()
  foreach(folder IN LISTS folders)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    file(RELATIVE_PATH name "${CMAKE_CURRENT_SOURCE_DIR}" "${folder}")
    string(MAKE_C_IDENTIFIER "${name}" name)
    if(name STREQUAL "")
      set(name top)
    endif()
    list(LENGTH files_${key} count)
    # As few batches as the size allows, of even sizes, each a run of neighbouring files.
    math(EXPR batches "(${count} + ${CORVETAIL_UNITY_BATCH} - 1) / ${CORVETAIL_UNITY_BATCH}")
    foreach(batch RANGE 1 ${batches})
      set(batch_${batch} "")
    endforeach()
    set(index 0)
    foreach(source IN LISTS files_${key})
      math(EXPR batch "${index} * ${batches} / ${count} + 1")
      list(APPEND batch_${batch} "${source}")
      math(EXPR index "${index} + 1")
    endforeach()
    foreach(batch RANGE 1 ${batches})
      list(LENGTH batch_${batch} size)
      if(size LESS 2)
        continue()
      endif()
      set(content "")
      foreach(source IN LISTS batch_${batch})
        file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
        string(APPEND content "#include \"${relative}\"\n")
      endforeach()
      set(unit "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}/${name}_${batch}.cpp")
      file(GENERATE OUTPUT "${unit}" CONTENT "${content}")
      target_sources(${target} PRIVATE "${unit}")
      set_source_files_properties(${batch_${batch}} PROPERTIES HEADER_FILE_ONLY ON)
    endforeach()
  endforeach()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A batch includes its units as headers, so GCC warns of every type of one that holds a
    # type of the unit's anonymous namespace, as it would in a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
