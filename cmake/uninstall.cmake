# `make uninstall` (or `cmake --build build --target uninstall`): removes
# every file that the last `cmake --install` of this build tree installed, as
# listed in install_manifest.txt. Directories are left in place.
if(NOT TARGET uninstall)
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
            -P ${CMAKE_CURRENT_LIST_DIR}/uninstall_files.cmake
    COMMENT "Removing the installed files listed in install_manifest.txt"
    VERBATIM)
endif()
