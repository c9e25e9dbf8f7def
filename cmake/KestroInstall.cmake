# What `cmake --install <build> --prefix P` puts under P, for hosts and
# plug-ins built outside this tree:
#
#   lib/libKestro.Core.so.5.0.0   the library (soname libKestro.Core.so.5,
#                                 with its links), and beside it what the
#                                 library finds relative to its own file:
#                                 the modules it loads itself, the shipped
#                                 plug-ins libQXPDF.so and
#                                 libKestroRunProgram.so, the engine's managed
#                                 assemblies, DotNetConfig.xml and the log
#                                 exports' Stylesheets/
#   bin/kestro-run ...            the test host, its host image and watcher
#   include/kestro/...            the public headers, spelled from Src as in
#                                 the tree ("Core/Init/Kestro.Core.Init.h")
#   lib/cmake/Kestro/             the CMake package: find_package(Kestro)
#                                 gives the imported target Kestro::Core
#   lib/pkgconfig/kestro-core.pc  the same for pkg-config
#
# The installed tree is relocatable: the programs find the library relative
# to their own files, and the package files name the prefix relative to
# their own place.
include(CMakePackageConfigHelpers)

set(KESTRO_INSTALL_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Kestro")
set(KESTRO_INSTALL_HEADER_DIR "${CMAKE_INSTALL_INCLUDEDIR}/kestro")

# --- the library and what it reads beside its file ---------------------------

# The imported target is Kestro::Core. A host compiles its includes of the
# library's headers as C++20 and, as the headers use the standard threads,
# links the thread library.
set_target_properties(Kestro.Core PROPERTIES EXPORT_NAME Core)
target_compile_features(Kestro.Core INTERFACE cxx_std_20)
target_link_libraries(Kestro.Core INTERFACE Threads::Threads)
install(TARGETS Kestro.Core EXPORT KestroTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The modules and the plug-in are copied as files, not installed as targets:
# for a target it installs that has a run path, CMake builds the run path of
# the build tree with an empty entry at its end (room for the installed
# one), which the loader reads as the current folder, so that a program or
# plug-in of the build would load a library of that name from wherever it
# is started. The plug-in's run path ($ORIGIN) holds in both places; the
# modules have none.
get_property(kestro_install_modules GLOBAL PROPERTY KESTRO_CORE_MODULES)
# As they are not targets of the install, `cmake --install --strip` strips
# them here (kestro_install_strip), as it does the targets.
function(kestro_install_strip file)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\"
                    RESULT_VARIABLE kestro_strip_result)
    if(NOT kestro_strip_result EQUAL 0)
      message(FATAL_ERROR \"Stripping ${file} failed\")
    endif()
  endif()")
endfunction()
foreach(t IN LISTS kestro_install_modules ITEMS QXPDF KestroRunProgram)
  install(PROGRAMS "$<TARGET_FILE:${t}>" DESTINATION ${CMAKE_INSTALL_LIBDIR})
  kestro_install_strip("${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${t}>")
endforeach()
get_property(kestro_install_assemblies GLOBAL PROPERTY KESTRO_SHIPPED_ASSEMBLIES)
install(FILES ${kestro_install_assemblies} "${KestroCore_SOURCE_DIR}/Src/Core/Scripting/CLR/DotNetConfig.xml"
        DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The log exports' stylesheets, which a host without its own finds there.
install(DIRECTORY "${KestroCore_SOURCE_DIR}/Src/Core/Logging/Stylesheets/"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/Stylesheets" FILES_MATCHING PATTERN "*.xsl")

# --- the test host -----------------------------------------------------------

# kestro-run starts kestro-run-host beside it, which starts the watcher beside
# it; the host finds the library through its run path, relative to its file
# (an RPATH, read before LD_LIBRARY_PATH: see Tools/kestro-run). The host is
# copied as a file (see above) and its run path set in the copy, which must
# fit in the space of the build's: where the installed one is longer (a
# deeper library folder), the build's gets a second name of its own library
# folder, long enough ("$ORIGIN/../Src/./.").
install(TARGETS kestro-run kestro-run-watcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
file(RELATIVE_PATH kestro_bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
file(RELATIVE_PATH kestro_bin_to_build_lib "${CMAKE_BINARY_DIR}/bin" "${CMAKE_BINARY_DIR}/Src")
set(kestro_host_install_rpath "$ORIGIN/${kestro_bin_to_lib}")
set(kestro_host_build_rpath "$ORIGIN/${kestro_bin_to_build_lib}")
string(LENGTH "${kestro_host_install_rpath}" kestro_install_length)
string(LENGTH "${kestro_host_build_rpath}" kestro_build_length)
if(kestro_install_length GREATER kestro_build_length)
  set(kestro_room "${kestro_host_build_rpath}")
  string(LENGTH "${kestro_host_build_rpath}:${kestro_room}" kestro_build_length)
  while(kestro_install_length GREATER kestro_build_length)
    string(APPEND kestro_room "/.")
    string(LENGTH "${kestro_host_build_rpath}:${kestro_room}" kestro_build_length)
  endwhile()
  set_target_properties(kestro-run-host PROPERTIES BUILD_RPATH "${kestro_room}")
endif()
install(PROGRAMS "$<TARGET_FILE:kestro-run-host>" DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestro-run-host\"
                            NEW_RPATH \"${kestro_host_install_rpath}\")")
kestro_install_strip("${CMAKE_INSTALL_BINDIR}/kestro-run-host")

# --- the public headers ------------------------------------------------------

# The headers a host and a plug-in include; every header of the tree that
# they include, directly or not, is installed with them (their closure is
# taken when installing, so it follows the includes as they are then).
#   a host: start-up and the checks and set-up around a run, the
#   application instance (load a project), the
#   project runner and stepper (run it), the message channels and records
#   (its messages), the return codes, the package loader and managed code;
#   a plug-in: the action bases and registration, the package interface,
#   how an output file is written and the owner of a descriptor;
#   both: the version, the standard-library mode (each of these headers
#   includes its check) and the waits for an output, which a host ends.
# These are the API: every function they declare is exported (the check
# scripts/check-exports.py, run by scripts/check-install.sh) and the
# installed Kestro.Core.h includes them and names them for a host. The other
# headers installed are what they include: the library's own, not called
# by a host, and free to change.
set(KESTRO_PUBLIC_HEADERS
  Core/Init/Kestro.Core.Init.h
  Core/Init/Kestro.Core.Init.Host.h
  Core/Stepping/Kestro.Core.Stepping.Application.h
  Core/Stepping/Kestro.Core.Stepping.ProjectRunner.h
  Core/Stepping/Kestro.Core.Stepping.ProjectTask.h
  Core/Stepping/Kestro.Core.Stepping.Stepper.h
  Core/Stepping/Kestro.Core.Stepping.RunMessages.h
  Core/Messaging/Kestro.Core.Messaging.h
  Core/Messaging/Kestro.Core.Messaging.Messages.h
  Core/Project/Kestro.Core.Project.h
  Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h
  Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h
  Core/Utils/Kestro.Core.Utils.IoC.h
  Core/Utils/Kestro.Core.Utils.ReturnCodes.h
  Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.Service.h
  Core/Scripting/CLR/Kestro.Core.Scripting.CLRHostReg.h
  Core/Actions/Kestro.Core.Actions.Interfaces.h
  Core/Actions/Kestro.Core.Actions.Base.h
  Core/Actions/Kestro.Core.Actions.PluginAPI.h
  Core/Actions/Kestro.Core.Actions.Service.h
  Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.PackageABI.h
  Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.PackageLoadContext.h
  Core/Interfaces/Process/Kestro.Core.Interfaces.Process.h
  Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h
  RTL/Kestro.RTL.Version.h
  RTL/Kestro.RTL.StandardLibraryMode.h
  RTL/Kestro.RTL.Streams.h
  RTL/Kestro.RTL.Outputs.h
  RTL/Kestro.RTL.OwnedFd.h
  RTL/Kestro.RTL.Unicode.h)
install(CODE "
  set(KESTRO_HEADER_SOURCE \"${KestroCore_SOURCE_DIR}/Src\")
  set(KESTRO_HEADER_ENTRIES \"${KESTRO_PUBLIC_HEADERS}\")
  set(KESTRO_HEADER_DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${KESTRO_INSTALL_HEADER_DIR}\")
  include(\"${KestroCore_SOURCE_DIR}/cmake/KestroInstallHeaders.cmake\")")
# Kestro.Core.h, at the top of the installed headers: the API headers, each
# included, and what the rest are.
set(kestro_api_includes "")
foreach(header IN LISTS KESTRO_PUBLIC_HEADERS)
  string(APPEND kestro_api_includes "#include \"${header}\"\n")
endforeach()
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/Kestro.Core.h" @ONLY CONTENT
"// Kestro Core ${PROJECT_VERSION}: the library's API, every header a host or a plug-in
// includes. Each header included below is part of the API, and every
// function it declares is exported by libKestro.Core.so. The other headers
// installed beside them are there because these include them: they are the
// library's own, declare much that is not exported, and change without
// notice; a host or a plug-in never includes them itself.
#pragma once

${kestro_api_includes}")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/Kestro.Core.h" DESTINATION ${KESTRO_INSTALL_HEADER_DIR})

# --- the CMake package and the pkg-config file -------------------------------

install(EXPORT KestroTargets NAMESPACE Kestro:: FILE KestroTargets.cmake DESTINATION ${KESTRO_INSTALL_PACKAGE_DIR})
configure_package_config_file("${KestroCore_SOURCE_DIR}/cmake/KestroConfig.cmake.in"
  "${CMAKE_CURRENT_BINARY_DIR}/KestroConfig.cmake" INSTALL_DESTINATION ${KESTRO_INSTALL_PACKAGE_DIR})
# A host built against another major version would record another soname.
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/KestroConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/KestroConfig.cmake" "${CMAKE_CURRENT_BINARY_DIR}/KestroConfigVersion.cmake"
        DESTINATION ${KESTRO_INSTALL_PACKAGE_DIR})

# The .pc file names the prefix relative to its own folder (${pcfiledir}).
set(KESTRO_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH KESTRO_PC_TO_PREFIX "/${KESTRO_PC_DIR}" "/")
string(REGEX REPLACE "/$" "" KESTRO_PC_TO_PREFIX "${KESTRO_PC_TO_PREFIX}")
configure_file("${KestroCore_SOURCE_DIR}/cmake/kestro-core.pc.in" "${CMAKE_CURRENT_BINARY_DIR}/kestro-core.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/kestro-core.pc" DESTINATION ${KESTRO_PC_DIR})

# Everything the install above takes from the build, and nothing else (no
# test program): `cmake --build <build> --target kestro-installable` before
# `cmake --install` (scripts/check-install.sh). The library's dependencies
# bring its modules and the managed assemblies.
add_custom_target(kestro-installable)
add_dependencies(kestro-installable Kestro.Core QXPDF KestroRunProgram kestro-run kestro-run-host kestro-run-watcher)
