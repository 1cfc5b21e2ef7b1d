# The conventions kept by tools: `format-check` (every C++ file against
# .clang-format) and `tidy` (the files changed since a base commit through
# clang-tidy with .clang-tidy; tools/check-style.sh says which base).
# Neither is part of the default build; CI builds both.
set(THUMBRIX_STYLE_TOOL ${PROJECT_SOURCE_DIR}/tools/check-style.sh)
add_custom_target(format-check COMMAND bash ${THUMBRIX_STYLE_TOOL} format WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  COMMENT "Checking the layout of every C++ file" VERBATIM USES_TERMINAL)
add_custom_target(tidy COMMAND bash ${THUMBRIX_STYLE_TOOL} tidy ${PROJECT_BINARY_DIR}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} COMMENT "clang-tidy over the changed C++ files" VERBATIM
                  USES_TERMINAL)
