# Each folder of src/ is one static library. It links, privately, the folders of the layers
# below it, and it sees only their headers: its include path is a view under
# build/<config>/layers/<folder>/ that holds a link to each of those folders and its own, so
# an include of a higher folder does not build.

# The layers, lowest first; written only here (README's Layout section describes them). A
# folder may include and link only the folders before it: the platform layer (host,
# platform, system, engine, rtc, loading), the online library, the game subsystems, then the
# server application. Where a lower layer needs a service from above, it declares a hook or a
# registration call that the higher layer installs at start-up.
set(AGFX_LAYERS
  host platform system engine rtc loading
  online physics_kit
  object anim physics player weapons smart_object logic net ai audio render
  server)

# A folder's sources are compiled a batch to a translation unit (a unity build), which saves
# most of the time spent on headers; file-local names must then be unique within the folder.
# The folders listed here still compile file by file until their names are.
set(AGFX_FILE_BY_FILE_FOLDERS platform loading online object server)

# The folders of AGFX_LAYERS that exist, in order.
function(agfx_present_layers out)
  set(present)
  foreach(dir IN LISTS AGFX_LAYERS)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${dir})
      list(APPEND present ${dir})
    endif()
  endforeach()
  set(${out} ${present} PARENT_SCOPE)
endfunction()

# Adds the folder `name` of src/ as agfx_<name>: every .cpp below it belongs to it. Called by
# the folder's CMakeLists.txt, or by src/CMakeLists.txt for a folder that has none.
function(agfx_subsystem name)
  if(TARGET agfx_${name})
    return()
  endif()
  agfx_present_layers(layers)
  list(FIND layers ${name} position)
  if(position EQUAL -1)
    message(FATAL_ERROR "src/${name} is not in AGFX_LAYERS (src/CMakeLists.txt)")
  endif()

  set(view ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  set(below)
  foreach(dir IN LISTS layers)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${dir} ${view}/${dir} SYMBOLIC)
    if(dir STREQUAL name)
      break()
    endif()
    list(APPEND below agfx_${dir})
  endforeach()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(sources)
    add_library(agfx_${name} STATIC ${sources})
    if(NOT name IN_LIST AGFX_FILE_BY_FILE_FOLDERS)
      set_target_properties(agfx_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    endif()
    target_include_directories(agfx_${name} PRIVATE ${view})
    target_link_libraries(agfx_${name} PRIVATE ${below})
    agfx_strict_warnings(agfx_${name})
    agfx_fuzz_coverage(agfx_${name})
  else()
    # Headers only (or not yet written): nothing to build, but its place in the order holds.
    add_library(agfx_${name} INTERFACE)
    target_link_libraries(agfx_${name} INTERFACE ${below})
  endif()
  set_property(GLOBAL APPEND PROPERTY AGFX_SUBSYSTEMS agfx_${name})
endfunction()
