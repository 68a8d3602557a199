# What an installation holds, and the packages made from it (CPack).
#
# Linux (GNUInstallDirs):
#   lib/<multiarch>/libzoduva32.so.0 ...    the library (SONAME libzoduva32.so.0)
#   lib/<multiarch>/zoduva/*.so             its codec modules, in the module
#                                           directory the library searches after
#                                           its own directory
#   include/zoduva/*.h                      the public headers
#   lib/<multiarch>/cmake/zoduva/           find_package(zoduva): zoduva::zoduva32
#   lib/<multiarch>/pkgconfig/zoduva32.pc   pkg-config zoduva32
#   bin/zoduva, share/man/man1/zoduva.1     the tool and its manual page
#   share/doc/zoduva/                       README and docs
# Components: runtime (library, modules, docs), dev (headers, CMake and
# pkg-config files, the unversioned link), tool.
#
# Windows: one flat directory, ZODUVA32.DLL beside its modules and a readme,
# packed as a zip.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  install(TARGETS zoduva32 RUNTIME DESTINATION . COMPONENT runtime LIBRARY DESTINATION . COMPONENT runtime)
  foreach(module hxdec_32 uddec_32)
    if(TARGET ${module})
      install(TARGETS ${module} LIBRARY DESTINATION . COMPONENT runtime RUNTIME DESTINATION . COMPONENT runtime)
    endif()
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows-readme.txt DESTINATION . RENAME README.txt COMPONENT runtime)
  if(TARGET hxdec_32)
    # FFmpeg's licence, and where its source came from and how to rebuild.
    set(ffmpeg_source "ffmpeg")
    if(EXISTS ${ZODUVA_FFMPEG_SOURCE_DIR}/.zoduva-version)
      file(STRINGS ${ZODUVA_FFMPEG_SOURCE_DIR}/.zoduva-version ffmpeg_source LIMIT_COUNT 1)
    endif()
    string(REPLACE " " "=" ZODUVA_FFMPEG_SOURCE_ARGUMENT "${ffmpeg_source}")
    set(ZODUVA_FFMPEG_SOURCE "${ffmpeg_source}")
    configure_file(${PROJECT_SOURCE_DIR}/packaging/ffmpeg-source.txt.in ${CMAKE_BINARY_DIR}/FFMPEG-SOURCE.txt @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/FFMPEG-SOURCE.txt DESTINATION . COMPONENT runtime)
    install(FILES ${ZODUVA_FFMPEG_SOURCE_DIR}/COPYING.LGPLv2.1 DESTINATION . RENAME FFMPEG-LICENSE.txt COMPONENT runtime)
  endif()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zoduva DESTINATION include COMPONENT runtime)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "zoduva32-${PROJECT_VERSION}-win32")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
  include(CPack)
  return()
endif()

set(ZODUVA_INSTALL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/zoduva)
set(ZODUVA_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zoduva)

install(TARGETS zoduva32 EXPORT zoduvaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
foreach(module hxdec_32 uddec_32)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${ZODUVA_INSTALL_MODULE_DIR} COMPONENT runtime)
  endif()
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zoduva DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/architecture.md
              ${PROJECT_SOURCE_DIR}/docs/formats.md ${PROJECT_SOURCE_DIR}/docs/undr-format.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# find_package(zoduva)
install(EXPORT zoduvaTargets NAMESPACE zoduva:: DESTINATION ${ZODUVA_INSTALL_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zoduvaConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zoduvaConfig.cmake INSTALL_DESTINATION ${ZODUVA_INSTALL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zoduvaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zoduvaConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/zoduvaConfigVersion.cmake
        DESTINATION ${ZODUVA_INSTALL_CMAKE_DIR} COMPONENT dev)

# pkg-config zoduva32 with the prefix the tree is installed under, known
# only at install time (cmake --install --prefix P), so that --cflags and
# --libs give plain paths; a tree moved elsewhere is found with
# pkg-config --define-prefix.
install(CODE "
  set(ZODUVA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(ZODUVA_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(ZODUVA_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(ZODUVA_PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/zoduva32.pc.in\" \"${CMAKE_CURRENT_BINARY_DIR}/zoduva32.pc\" @ONLY)
" COMPONENT dev)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zoduva32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Debian packages, one per component.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zoduva)
set(CPACK_PACKAGE_VENDOR "zoduva developers")
set(CPACK_PACKAGE_CONTACT "zoduva developers <zoduva@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compressed video frames to RGB bitmaps")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime dev tool)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool's own library is in the runtime package, not known to dpkg yet.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/stage/lib)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzoduva32-0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "compressed video frames to RGB bitmaps: the library and its codec modules\n The zoduva32 library decodes H.263 and UNDR frames through its codec\n modules and converts the changed macroblocks into 8-bit palette, RGB555,\n RGB565 or 24-bit pixels.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzoduva32-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "compressed video frames to RGB bitmaps: development files\n Headers, CMake package (find_package(zoduva)) and pkg-config file\n (zoduva32) for hosts of the zoduva32 library.")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME zoduva)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION video)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
  "compressed video frames to RGB bitmaps: the zoduva tool\n Converts H.263 and UNDR video into images, animations and video through\n the zoduva32 library, makes UNDR streams, and reports what files hold.")
include(CPack)
