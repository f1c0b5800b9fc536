# Helpers for the install rules in the top CMakeLists.txt: compressed copies
# of manual pages and the changelog, and the shell completions.

# Installs gzip -9n copies (no name or time stamp inside, so the same input
# gives the same bytes) of FILES into DESTINATION. FILES are relative to the
# source tree or absolute.
function(tarn_install_compressed destination)
  set(outputs)
  foreach(file IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    cmake_path(GET file FILENAME name)
    set(copy ${PROJECT_BINARY_DIR}/compressed/${name})
    add_custom_command(OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${file} ${copy}
      COMMAND gzip -9nf ${copy}
      DEPENDS ${file}
      VERBATIM)
    list(APPEND outputs ${copy}.gz)
  endforeach()
  string(MAKE_C_IDENTIFIER "compressed_${destination}" target)
  add_custom_target(${target} ALL DEPENDS ${outputs})
  install(FILES ${outputs} DESTINATION ${destination})
endfunction()

# bash: one file for the three programs, found by bash-completion under each
# program's name (tarnrepo and tarnsim are links to it). zsh: one function
# for the three, in the directory the system's zsh searches for the prefix
# (vendor-completions under /usr, site-functions elsewhere); the choice is
# made at install time, since cpack installs under its own prefix. fish: one
# file per program.
function(tarn_install_completions)
  set(bash_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES completions/tarn.bash DESTINATION ${bash_dir} RENAME tarnbuild)
  install(CODE "
    foreach(program tarnrepo tarnsim)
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
  install(FILES completions/tarnbuild.fish completions/tarnrepo.fish completions/tarnsim.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endfunction()
