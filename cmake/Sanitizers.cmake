# TESSAVO_SANITIZE builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any finding ends the process with an error.
# TESSAVO_FUZZ (clang only) adds libFuzzer's coverage on top, for fuzz/.
option(TESSAVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TESSAVO_FUZZ "Build the fuzz targets with libFuzzer (clang; implies TESSAVO_SANITIZE)" OFF)

if(TESSAVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TESSAVO_FUZZ needs clang (CXX=clang++-14)")
  endif()
  set(TESSAVO_SANITIZE ON CACHE BOOL "" FORCE)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

set(TESSAVO_SANITIZER_TEST_ENV "")
if(TESSAVO_SANITIZE)
  # Sanitizers work on whole programs, so every target gets them.
  set(_sanitize -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_compile_options(${_sanitize} -fno-omit-frame-pointer)
  add_link_options(${_sanitize})
  # Leaks are reported at exit; only the two third-party sites are suppressed.
  set(TESSAVO_SANITIZER_TEST_ENV
    "ASAN_OPTIONS=detect_leaks=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0")
endif()
