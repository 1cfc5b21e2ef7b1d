# Tests that a script runs over a whole build, registered with CTest under a
# label each: the Debian package (native build), the Windows DLLs' checks, the
# Windows tests under Wine and the Windows installer (the mingw builds). They
# install, start Wine or change the system's MIME database, so none runs
# beside another test. A script that cannot run here (no root, no 32-bit Wine)
# exits with 77 and the test counts as skipped.
function(thumbrix_script_test name label)
  add_test(NAME ${name} COMMAND bash ${ARGN} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES LABELS ${label} RUN_SERIAL ON SKIP_RETURN_CODE 77 TIMEOUT 1800
                       ENVIRONMENT "THUMBRIX_BUILD_DIR=${PROJECT_BINARY_DIR};THUMBRIX_SAMPLES=${THUMBRIX_SAMPLES}")
endfunction()

if(WIN32 AND THUMBRIX_WINDOWS_TESTS)
  enable_testing()
  set(arch ${CMAKE_SYSTEM_PROCESSOR})
  thumbrix_script_test(windows_dll_checks_${arch} windows ${PROJECT_SOURCE_DIR}/tools/test-windows.sh checks)
  thumbrix_script_test(windows_wine_${arch} windows ${PROJECT_SOURCE_DIR}/tools/test-windows.sh wine)
  set_property(TEST windows_dll_checks_${arch} windows_wine_${arch} APPEND PROPERTY ENVIRONMENT
               "THUMBRIX_WINDOWS_ARCHS=${arch}" "THUMBRIX_WINDOWS_BUILT=1")
  # The installer holds both architectures' builds; it is tested from the
  # 64-bit one (tools/test-installer.sh builds the 32-bit one when missing).
  if(arch STREQUAL "x86_64")
    thumbrix_script_test(windows_installer installer ${PROJECT_SOURCE_DIR}/tools/test-installer.sh)
  endif()
elseif(NOT WIN32 AND THUMBRIX_TESTS AND NOT THUMBRIX_SANITIZE)
  # The package of the plain build only (not of a sanitizer build's).
  thumbrix_script_test(debian_package package ${PROJECT_SOURCE_DIR}/tools/test-deb.sh)
endif()
