# Installs the public headers and every header of the tree they include,
# directly or not, each at its path below Src, so that an outside host's
# includes are spelled as in the tree. Run when installing
# (cmake/KestroInstall.cmake), with:
#   KESTRO_HEADER_SOURCE       the Src folder
#   KESTRO_HEADER_ENTRIES      the public headers, relative to it
#   KESTRO_HEADER_DESTINATION  the folder to install them in
# An include in quotes must name a header below Src: one that names
# anything else (a generated or a private header) fails the install
# rather than leaving a header that cannot be compiled.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
set(pending ${KESTRO_HEADER_ENTRIES})
set(closure)
while(pending)
  list(POP_FRONT pending header)
  if(header IN_LIST closure)
    continue()
  endif()
  if(NOT EXISTS "${KESTRO_HEADER_SOURCE}/${header}")
    message(FATAL_ERROR "The public header ${header} is not in ${KESTRO_HEADER_SOURCE}")
  endif()
  list(APPEND closure "${header}")
  file(STRINGS "${KESTRO_HEADER_SOURCE}/${header}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    if(NOT EXISTS "${KESTRO_HEADER_SOURCE}/${included}")
      message(FATAL_ERROR "${header} includes \"${included}\", which is no header below ${KESTRO_HEADER_SOURCE}")
    endif()
    list(APPEND pending "${included}")
  endforeach()
endwhile()
list(SORT closure)
foreach(header IN LISTS closure)
  get_filename_component(folder "${header}" DIRECTORY)
  file(INSTALL "${KESTRO_HEADER_SOURCE}/${header}" DESTINATION "${KESTRO_HEADER_DESTINATION}/${folder}")
endforeach()
cmake_policy(POP)
