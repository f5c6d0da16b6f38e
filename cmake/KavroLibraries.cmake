# Where a library's headers are, and where the library stands among the
# others.

# A library's interface is the headers beside its sources; the headers in
# its internal/ folder are for the library and its own tests only.
function(kavro_library_headers target)
  get_target_property(dir ${target} SOURCE_DIR)
  target_include_directories(${target} PUBLIC ${dir})
  if(EXISTS ${dir}/internal)
    target_include_directories(${target} PRIVATE ${dir}/internal)
  endif()
endfunction()

# The layers of the libraries, lowest first. A library links only libraries
# of its own layer or of a lower one, and never one that links it back, so
# every call goes down (upward calls go through the services and hooks that
# the application context carries, installed at module start). Tests and
# benchmarks may link anything.
# One item per layer, its libraries separated by blanks.
set(KAVRO_LAYERS
  "kavro_foundation"
  "kavro_engine"
  "kavro_words kavro_client"  # text analysis; the server client
  "kavro_pft kavro_search kavro_xpft_lang"
  "kavro_xpft"
  "kavro_indexing kavro_gbl"
  "kavro_fulltext"
  "kavro_unifor kavro_procedures")

function(_kavro_layer_of lib out)
  set(rank 0)
  set(found -1)
  foreach(layer IN LISTS KAVRO_LAYERS)
    string(REPLACE " " ";" layer "${layer}")
    if("${lib}" IN_LIST layer)
      set(found ${rank})
    endif()
    math(EXPR rank "${rank} + 1")
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# True in `out` when `from` reaches `to` through the kavro_* links.
function(_kavro_reaches from to out)
  set(seen "")
  set(todo ${from})
  while(todo)
    list(POP_FRONT todo lib)
    if(lib IN_LIST seen OR NOT TARGET ${lib})
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(deps ${lib} LINK_LIBRARIES)
    foreach(dep IN LISTS deps)
      if(dep STREQUAL to)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
      if(dep MATCHES "^kavro_")
        list(APPEND todo ${dep})
      endif()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

function(_kavro_static_libraries dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(t MATCHES "^kavro_" AND type STREQUAL "STATIC_LIBRARY")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _kavro_static_libraries(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Fails the configuration when a kavro_* library has no layer, links a
# library of a higher layer, or links one of its own layer that links it
# back.
function(kavro_check_layers)
  _kavro_static_libraries(${CMAKE_SOURCE_DIR} libs)
  foreach(lib IN LISTS libs)
    _kavro_layer_of(${lib} rank)
    if(rank LESS 0)
      message(FATAL_ERROR "${lib} has no layer: add it to KAVRO_LAYERS (cmake/KavroLibraries.cmake)")
    endif()
    get_target_property(deps ${lib} LINK_LIBRARIES)
    foreach(dep IN LISTS deps)
      if(NOT dep MATCHES "^kavro_" OR NOT TARGET ${dep})
        continue()
      endif()
      _kavro_layer_of(${dep} depRank)
      if(depRank GREATER rank)
        message(FATAL_ERROR "${lib} links ${dep}, a library of a higher layer: reach it through a service "
                            "or hook of the application context instead (cmake/KavroLibraries.cmake)")
      endif()
      if(depRank EQUAL rank)
        _kavro_reaches(${dep} ${lib} back)
        if(dep STREQUAL lib OR back)
          message(FATAL_ERROR "${lib} and ${dep} link each other: one of them must reach the other "
                              "through a service or hook (cmake/KavroLibraries.cmake)")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
