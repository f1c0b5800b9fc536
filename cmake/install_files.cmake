# Helpers for the install rules in the top CMakeLists.txt: compressed copies
# of manual pages and the changelog, and the shell completions.

# Installs gzip -9n copies (no name or time stamp inside, so the same input
# gives the same bytes) of FILES into DESTINATION. FILES are relative to the
# source tree or absolute. The copies are made when CMake configures (again
# whenever a file changes), not by a build target, so `cmake --install` works
# after a build of any targets, or none.
function(tarn_install_compressed destination)
  find_program(TARN_GZIP gzip REQUIRED)
  set(outputs)
  foreach(file IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    cmake_path(GET file FILENAME name)
    set(copy ${PROJECT_BINARY_DIR}/compressed/${name}.gz)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/compressed)
    execute_process(COMMAND ${TARN_GZIP} -9nc ${file} OUTPUT_FILE ${copy} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip ${file} failed")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    list(APPEND outputs ${copy})
  endforeach()
  install(FILES ${outputs} DESTINATION ${destination})
endfunction()

# The manual pages with the project's version filled in (@PROJECT_VERSION@
# in their .TH lines), into build/man/ for `man -l`, and installed.
function(tarn_install_manual_pages)
  set(pages)
  foreach(page IN LISTS ARGN)
    configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
    list(APPEND pages ${PROJECT_BINARY_DIR}/man/${page})
  endforeach()
  tarn_install_compressed(${CMAKE_INSTALL_MANDIR}/man1 ${pages})
endfunction()

# bash: one file for the three programs, found by bash-completion under each
# program's name (tarnrepo, tarnsim and tarnci are links to it). zsh: one function
# for the three, in the directory the system's zsh searches for the prefix
# (vendor-completions under /usr, site-functions elsewhere); the choice is
# made at install time, since cpack installs under its own prefix. fish: one
# file per program.
function(tarn_install_completions)
  set(bash_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES completions/tarn.bash DESTINATION ${bash_dir} RENAME tarnbuild)
  install(CODE "
    foreach(program tarnrepo tarnsim tarnci)
      set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${bash_dir}/\${program}\")
      message(STATUS \"Installing: \${link} -> tarnbuild\")
      file(CREATE_LINK tarnbuild \"\${link}\" SYMBOLIC)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
    endforeach()")
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(zsh_dir \"${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions\")
    else()
      set(zsh_dir \"${CMAKE_INSTALL_DATADIR}/zsh/site-functions\")
    endif()
    file(INSTALL \"${PROJECT_SOURCE_DIR}/completions/_tarn\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${zsh_dir}\")")
  install(FILES completions/tarnbuild.fish completions/tarnrepo.fish completions/tarnsim.fish completions/tarnci.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endfunction()
