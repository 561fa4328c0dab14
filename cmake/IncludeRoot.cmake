# phonebook_include_root(TARGET FOLDER)
#
# Gives TARGET, and whatever links to it, the include root of one folder of
# src/ and no other: a folder in the build tree that holds only a link named
# FOLDER to src/FOLDER. A library then reaches the headers of its own folder
# and of the libraries it links to, as "folder/Header.h", and an include of a
# layer it does not link to (the engine including the exchange, say) fails to
# build instead of compiling by accident.
function(phonebook_include_root target folder)
  string(REPLACE "/" "_" root_name "${folder}")
  set(root "${PROJECT_BINARY_DIR}/include-roots/${root_name}")
  get_filename_component(parent "${root}/${folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(NOT EXISTS "${root}/${folder}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC "${root}")
endfunction()
