# What each part that is switched on is built from, looked for once, before
# any part is configured.  A part that is on never disappears because a
# package is missing: configuring fails, naming the Debian package to
# install and the option that leaves the part out.  The library alone
# (INKBAND_TOOLS=OFF) looks for nothing.  At the end a summary says what is
# built.

set(inkband_missing_packages "")
set(inkband_missing_lines "")

# inkband_missing(PART OPTION PACKAGE WHAT): PACKAGE is needed for WHAT of
# PART, which OPTION switches off.  inkband_need(FOUND ...) says so where
# FOUND, what a find_package or find_program set, is false.
function(inkband_missing part option package what)
  set(inkband_missing_packages ${inkband_missing_packages} ${package} PARENT_SCOPE)
  set(inkband_missing_lines "${inkband_missing_lines}\n  ${package}: ${what}, for ${part} (-D${option}=OFF leaves it out)"
    PARENT_SCOPE)
endfunction()
macro(inkband_need found)
  if(NOT ${found})
    inkband_missing(${ARGN})
  endif()
endmacro()

if(INKBAND_TOOLS)
  find_package(PNG QUIET)
  inkband_need(PNG_FOUND "the tools" INKBAND_TOOLS libpng-dev "PNG images")
  find_package(JPEG QUIET)
  inkband_need(JPEG_FOUND "the tools" INKBAND_TOOLS libjpeg-dev "JPEG images")
  find_package(TIFF QUIET)
  inkband_need(TIFF_FOUND "the tools" INKBAND_TOOLS libtiff-dev "TIFF images")
  find_package(PkgConfig QUIET)
  if(NOT PkgConfig_FOUND)
    inkband_missing("the tools" INKBAND_TOOLS pkg-config "finding Little CMS 2 and PAPPL")
  else()
    pkg_check_modules(LCMS2 QUIET IMPORTED_TARGET GLOBAL lcms2)
    inkband_need(LCMS2_FOUND "the tools" INKBAND_TOOLS liblcms2-dev "colour management (Little CMS 2)")
  endif()
  find_package(nlohmann_json 3 QUIET)
  inkband_need(nlohmann_json_FOUND "the tools" INKBAND_TOOLS nlohmann-json3-dev "the JSON the inkband tool writes")
  find_package(CLI11 CONFIG QUIET)
  inkband_need(CLI11_FOUND "the tools" INKBAND_TOOLS libcli11-dev "the inkband tool's command line")
endif()

if(INKBAND_TOOLS AND (INKBAND_RASTER_INPUT OR INKBAND_CUPS))
  find_package(Cups QUIET)
  if(NOT TARGET Cups::Cups)
    if(INKBAND_RASTER_INPUT)
      inkband_missing("the document readers" INKBAND_RASTER_INPUT libcups2-dev
        "CUPS, PWG and Apple raster, and with them PDF, PostScript and text")
    endif()
    if(INKBAND_CUPS)
      inkband_missing("the CUPS filter" INKBAND_CUPS libcups2-dev "the filter's raster input")
    endif()
  endif()
endif()

if(INKBAND_TOOLS AND INKBAND_CUPS)
  find_program(INKBAND_PPDC ppdc)
  inkband_need(INKBAND_PPDC "the CUPS filter" INKBAND_CUPS cups-ppdc "compiling the PPDs (ppdc)")
endif()

if(INKBAND_TOOLS AND INKBAND_PRINTER_APP)
  if(PkgConfig_FOUND)
    pkg_check_modules(PAPPL QUIET IMPORTED_TARGET pappl)
  endif()
  inkband_need(PAPPL_FOUND "the printer application" INKBAND_PRINTER_APP libpappl-dev "PAPPL")
  find_library(INKBAND_PAM_LIBRARY pam)
  inkband_need(INKBAND_PAM_LIBRARY "the printer application" INKBAND_PRINTER_APP libpam0g-dev "administrators' logins (PAM)")
endif()

if(INKBAND_TESTS)
  find_package(GTest QUIET)
  inkband_need(GTest_FOUND "the tests" INKBAND_TESTS "libgtest-dev libgmock-dev" "GoogleTest (its CMake package names GoogleMock's library too)")
endif()

# The tests run the programs the parts run: Ghostscript and paps for the
# documents, python3 and cupstestppd for the filter and its PPDs.
if(INKBAND_TESTS AND INKBAND_TOOLS)
  if(INKBAND_RASTER_INPUT OR INKBAND_CUPS)
    find_program(INKBAND_TEST_GHOSTSCRIPT gs)
    inkband_need(INKBAND_TEST_GHOSTSCRIPT "the tests" INKBAND_TESTS ghostscript "the documents the tests render")
  endif()
  if(INKBAND_RASTER_INPUT)
    find_program(INKBAND_TEST_PAPS paps)
    inkband_need(INKBAND_TEST_PAPS "the tests" INKBAND_TESTS paps "the text documents")
  endif()
  if(INKBAND_CUPS)
    find_program(INKBAND_TEST_PYTHON python3)
    inkband_need(INKBAND_TEST_PYTHON "the tests" INKBAND_TESTS python3 "the filter's document test")
    find_program(INKBAND_CUPSTESTPPD cupstestppd)
    inkband_need(INKBAND_CUPSTESTPPD "the tests" INKBAND_TESTS cups-client "checking the PPDs (cupstestppd)")
  endif()
endif()

if(INKBAND_BENCH)
  find_package(benchmark QUIET)
  inkband_need(benchmark_FOUND "the benchmarks" INKBAND_BENCH libbenchmark-dev "Google Benchmark")
  find_package(TIFF QUIET)
  inkband_need(TIFF_FOUND "the benchmarks" INKBAND_BENCH libtiff-dev "libtiff's PackBits, the benchmarks' peer")
endif()

if(INKBAND_TOOLS AND INKBAND_PRINTER_APP AND NOT INKBAND_RASTER_INPUT)
  message(FATAL_ERROR "INKBAND_PRINTER_APP needs INKBAND_RASTER_INPUT: the printer application reads PDF, "
    "PostScript, text and raster documents with it")
endif()

if(inkband_missing_packages)
  list(REMOVE_DUPLICATES inkband_missing_packages)
  list(JOIN inkband_missing_packages " " inkband_missing_list)
  message(FATAL_ERROR "Missing what the parts that are switched on are built from:${inkband_missing_lines}\n"
    "Install with: sudo apt install ${inkband_missing_list}")
endif()

# Ghostscript and paps are run, not linked: the readers of PDF, PostScript
# and text find them at run time, and the summary says where.
if(INKBAND_TOOLS)
  find_program(INKBAND_GHOSTSCRIPT_FOUND NAMES gs PATHS /usr/bin NO_CACHE)
  find_program(INKBAND_PAPS_FOUND NAMES paps PATHS /usr/bin NO_CACHE)
endif()

# inkband_summary(): what this configuration builds, said once at its end.
function(inkband_summary)
  macro(part name on what)
    if(${on})
      set(state "yes")
    else()
      set(state "no ")
    endif()
    string(SUBSTRING "${name}                        " 0 22 padded)
    message(STATUS "  ${padded} ${state}  ${what}")
  endmacro()
  message(STATUS "inkband ${PROJECT_VERSION} builds (${CMAKE_BUILD_TYPE}):")
  part("library" ON "libinkband.so.${PROJECT_VERSION_MAJOR}, libinkband.a")
  part("tools" INKBAND_TOOLS "the imaging library, the stream decoder, the inkband tool")
  if(INKBAND_TOOLS)
    set(gs "Ghostscript ${INKBAND_GHOSTSCRIPT_FOUND}")
    if(NOT INKBAND_GHOSTSCRIPT_FOUND)
      set(gs "Ghostscript not found (package ghostscript): PDF and PostScript fail until it is installed")
    endif()
    set(paps "paps ${INKBAND_PAPS_FOUND}")
    if(NOT INKBAND_PAPS_FOUND)
      set(paps "paps not found (package paps): text fails until it is installed")
    endif()
    part("  raster and documents" INKBAND_RASTER_INPUT "CUPS, PWG, Apple raster; PDF, PostScript (${gs}); text (${paps})")
    part("CUPS filter" INKBAND_CUPS "rastertoinkband and the PPDs")
    part("printer application" INKBAND_PRINTER_APP "inkband-printer-app")
  endif()
  part("tests" INKBAND_TESTS "CTest")
  part("benchmarks" INKBAND_BENCH "bench/")
  part("fuzzers" INKBAND_FUZZ "libFuzzer targets")
endfunction()
