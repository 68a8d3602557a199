# libavcodec and libavutil for 32-bit Windows: built from Debian's source of
# the FFmpeg the Linux build uses (scripts/fetch-ffmpeg-source puts it in
# build/ffmpeg-source/ffmpeg), with only the H.263 decoders, as static
# libraries for HXDEC_32.DLL. Defines zoduva_libavcodec_win32.
include(ExternalProject)

set(ZODUVA_FFMPEG_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build/ffmpeg-source/ffmpeg CACHE PATH
    "Debian's FFmpeg source, unpacked (scripts/fetch-ffmpeg-source)")
if(NOT EXISTS ${ZODUVA_FFMPEG_SOURCE_DIR}/configure)
  message(FATAL_ERROR "No FFmpeg source in ${ZODUVA_FFMPEG_SOURCE_DIR}: run scripts/fetch-ffmpeg-source "
                      "(scripts/install-deps runs it), or configure with -DZODUVA_H263_MODULE=OFF")
endif()

set(ffmpeg_prefix ${CMAKE_BINARY_DIR}/ffmpeg)
set(ffmpeg_libraries ${ffmpeg_prefix}/install/lib/libavcodec.a ${ffmpeg_prefix}/install/lib/libavutil.a)
# Only the decoders of H.263 and H.263+ and nothing that looks for other
# libraries on the build machine; with FFmpeg's x86 assembly (nasm), as
# Debian's Linux build has it: without it, some pictures decode differently
# (an H.263+ inter picture at the finest quantisers, in tests/clips/h263),
# and the two platforms must give the same samples (the module also asks
# for the inverse DCT both have: see h263_module.cpp).
ExternalProject_Add(ffmpeg_win32
  SOURCE_DIR ${ZODUVA_FFMPEG_SOURCE_DIR}
  BINARY_DIR ${ffmpeg_prefix}/build
  INSTALL_DIR ${ffmpeg_prefix}/install
  DOWNLOAD_COMMAND ""
  UPDATE_COMMAND ""
  CONFIGURE_COMMAND <SOURCE_DIR>/configure --prefix=<INSTALL_DIR>
    --enable-cross-compile --cross-prefix=i686-w64-mingw32- --arch=x86 --target-os=mingw32
    --disable-everything --enable-decoder=h263,h263p
    --disable-programs --disable-doc --disable-network --disable-autodetect --disable-debug
    --disable-avdevice --disable-avformat --disable-avfilter --disable-swscale --disable-swresample
    --disable-postproc --enable-static --disable-shared --enable-w32threads
  BUILD_COMMAND make -j2
  INSTALL_COMMAND make install
  BUILD_BYPRODUCTS ${ffmpeg_libraries}
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_INSTALL ON
  LOG_OUTPUT_ON_FAILURE ON)

# What the static libraries need from Windows: system DLLs only.
file(MAKE_DIRECTORY ${ffmpeg_prefix}/install/include)
add_library(zoduva_libavcodec_win32 INTERFACE)
target_include_directories(zoduva_libavcodec_win32 SYSTEM INTERFACE ${ffmpeg_prefix}/install/include)
target_link_libraries(zoduva_libavcodec_win32 INTERFACE ${ffmpeg_libraries} ole32 user32 bcrypt)
add_dependencies(zoduva_libavcodec_win32 ffmpeg_win32)
