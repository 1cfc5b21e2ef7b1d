# THUMBRIX_SANITIZE: a comma-separated list of sanitizers for every target
# (e.g. "address,undefined" or "thread"), as the asan-ubsan, tsan and fuzz
# presets set it (CMakePresets.json; their test presets set the runtime
# options). Any report ends the program, so a test run under them fails on the
# first finding.
set(THUMBRIX_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")
if(THUMBRIX_SANITIZE)
  add_compile_options(-fsanitize=${THUMBRIX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${THUMBRIX_SANITIZE})
endif()
