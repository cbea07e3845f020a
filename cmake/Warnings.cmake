# One INTERFACE target carries the warning flags; every target of ours links it.
add_library(tessavo_warnings INTERFACE)
target_compile_options(tessavo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wold-style-cast -Woverloaded-virtual
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> # clang (the fuzz build) lacks it
  -Wnon-virtual-dtor -Wcast-qual -Wformat=2)
if(TESSAVO_WERROR)
  target_compile_options(tessavo_warnings INTERFACE -Werror)
endif()
# Qt's casts between string kinds must be spelled out.
target_compile_definitions(tessavo_warnings INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
  QT_NO_CAST_FROM_BYTEARRAY QT_USE_QSTRINGBUILDER)
