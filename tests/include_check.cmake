# Fails when a library's source includes a header of a project library that the library does
# not use, when a library's header (.h, .inc) includes a header of a library it uses only
# privately, when an include climbs with "../", and when a project header is included with
# angle brackets. Run as: cmake -DROOT=<source tree> -DTABLE=<build>/library_table.cmake -P this file.
# The table names each library, its folder and the libraries it uses publicly (USES) and
# privately (PRIVATE_USES), as the build declares them.
cmake_minimum_required(VERSION 3.25)
include(${TABLE})

# The library whose folder holds path (relative to ROOT); empty outside every library folder.
# The longest folder wins, so openfx/support is not taken for openfx.
function(library_of path out)
  set(best "")
  set(bestLength 0)
  foreach(lib IN LISTS LIBRARIES)
    string(LENGTH "${FOLDER_${lib}}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${FOLDER_${lib}}/" AND length GREATER bestLength)
      set(best ${lib})
      set(bestLength ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(faults "")
set(checked 0)
foreach(lib IN LISTS LIBRARIES)
  file(GLOB_RECURSE sources RELATIVE ${ROOT}
       ${ROOT}/${FOLDER_${lib}}/*.h ${ROOT}/${FOLDER_${lib}}/*.cpp ${ROOT}/${FOLDER_${lib}}/*.inc)
  foreach(source IN LISTS sources)
    library_of(${source} owner)
    if(NOT owner STREQUAL lib)
      continue()  # a file of a library in a nested folder is checked with that library
    endif()
    math(EXPR checked "${checked} + 1")
    get_filename_component(sourceDir ${source} DIRECTORY)
    set(isHeader FALSE)
    if(source MATCHES "\\.(h|inc)$")
      set(isHeader TRUE)
    endif()
    file(STRINGS ${ROOT}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
        # System and outside libraries' headers come in angle brackets, our own in quotes: a
        # project header in brackets would be found through whatever include path is set.
        set(header "${CMAKE_MATCH_1}")
        if(EXISTS ${ROOT}/${header} OR EXISTS ${ROOT}/${FOLDER_openfx}/${header})
          string(APPEND faults "  ${source} includes <${header}>, a project header, in angle brackets\n")
        endif()
        continue()
      endif()
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
      if(header MATCHES "(^|/)\\.\\./")
        # A climb hides which library the header belongs to; paths start at the tree's root.
        string(APPEND faults "  ${source} includes \"${header}\", which climbs out of its folder\n")
        continue()
      endif()
      if(EXISTS ${ROOT}/${header})
        library_of(${header} target)
        if(target STREQUAL "")
          string(APPEND faults "  ${source} includes \"${header}\", which belongs to no library\n")
          continue()
        endif()
      elseif(EXISTS ${ROOT}/${sourceDir}/${header})
        set(target ${lib})
      elseif(EXISTS ${ROOT}/${FOLDER_openfx}/${header})
        set(target openfx)
      else()
        string(APPEND faults "  ${source} includes \"${header}\", which is not in the source tree\n")
        continue()
      endif()
      if(target STREQUAL lib OR target IN_LIST USES_${lib})
        continue()
      endif()
      if(NOT target IN_LIST PRIVATE_USES_${lib})
        string(APPEND faults "  ${source} includes \"${header}\": library ${lib} does not use ${target}\n")
      elseif(isHeader)
        # Whoever includes this header needs target too, which a private edge does not pass on.
        string(APPEND faults
               "  ${source} includes \"${header}\" in a header: library ${lib} uses ${target} only privately\n")
      endif()
    endforeach()
  endforeach()
endforeach()

# Fault lines are indented so that the message keeps them whole, one to a line.
if(faults)
  message(FATAL_ERROR "Includes that break the declared library edges:\n${faults}")
endif()
message(STATUS "Includes of ${checked} library files follow the declared library edges")
