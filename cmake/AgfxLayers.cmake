# Each layer of src/ is one static library: a folder (`net`), or a folder inside a large folder
# (`online/sockets`), whose library is agfx_<layer> with '/' written '_'. It links, privately,
# the layers below it, and it sees only their headers: its include path is a view under
# build/<config>/layers/<layer>/ that holds a link to each of those folders and its own, so an
# include of a higher layer does not build, whatever path it takes (CTest layers.*).

# The layers, lowest first; written only here (README's Layout section describes them). A
# layer may include and link only the layers before it: the platform layer (host, platform,
# system, engine, rtc, loading), the online library, the game subsystems, then the server
# application. Where a lower layer needs a service from above, it declares a hook or a
# registration call that the higher layer installs at start-up. A folder whose subfolders are
# layers holds no sources of its own.
set(AGFX_LAYERS
  host platform system engine rtc loading
  online/core online/crypto online/sockets online/ssl online/services online/links
  online/lobby online/voice
  physics_kit
  object/base object/data object/collision object/scene object/render object/compartments
  object/entity object/props object/spawning object/level
  anim physics weapons player smart_object logic
  net/wire net/objects net/link net/session net/game
  ai audio render
  server/base server/data server/stats server/game_network server/online server/match
  server/level server/app)

# A layer's sources are compiled sixteen to a translation unit (a unity build), which saves
# most of the time spent on headers; file-local names must then be unique within the layer.
# A layer listed here compiles file by file (none is today; a new layer whose file-local
# names still clash may stand here until they are unique).
set(AGFX_FILE_BY_FILE_LAYERS)

# The layers of AGFX_LAYERS that exist, in order.
function(agfx_present_layers out)
  set(present)
  foreach(layer IN LISTS AGFX_LAYERS)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${layer})
      list(APPEND present ${layer})
    endif()
  endforeach()
  set(${out} ${present} PARENT_SCOPE)
endfunction()

# The library of a layer: agfx_online_sockets for online/sockets.
function(agfx_layer_target layer out)
  string(REPLACE "/" "_" flat ${layer})
  set(${out} agfx_${flat} PARENT_SCOPE)
endfunction()

# Adds the layer `name` of src/ as its library: every .cpp below its folder belongs to it.
# Called by the folder's CMakeLists.txt, or by src/CMakeLists.txt for a folder that has none.
function(agfx_subsystem name)
  agfx_layer_target(${name} target)
  if(TARGET ${target})
    return()
  endif()
  agfx_present_layers(layers)
  list(FIND layers ${name} position)
  if(position EQUAL -1)
    message(FATAL_ERROR "src/${name} is not in AGFX_LAYERS (cmake/AgfxLayers.cmake)")
  endif()

  string(REPLACE "/" "_" flat ${name})
  set(view ${CMAKE_BINARY_DIR}/layers/${flat})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  set(below)
  foreach(layer IN LISTS layers)
    get_filename_component(parent ${view}/${layer} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${view}/${layer} SYMBOLIC)
    if(layer STREQUAL name)
      break()
    endif()
    agfx_layer_target(${layer} lower)
    list(APPEND below ${lower})
  endforeach()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    if(NOT name IN_LIST AGFX_FILE_BY_FILE_LAYERS)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    endif()
    target_include_directories(${target} PRIVATE ${view})
    target_link_libraries(${target} PRIVATE ${below})
    agfx_strict_warnings(${target})
    agfx_fuzz_coverage(${target})
  else()
    # Headers only (or not yet written): nothing to build, but its place in the order holds.
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${below})
  endif()
  set_property(GLOBAL APPEND PROPERTY AGFX_SUBSYSTEMS ${target})
endfunction()

# Links a program (a unit-test program, a fuzz target, a benchmark) to every layer together
# (agfxcore, src/CMakeLists.txt), with the program's own global new and delete where the
# layers are one shared library.
function(agfx_link_tree target)
  target_link_libraries(${target} PRIVATE agfxcore)
  if(AGFX_SHARED_TREE)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:agfx_program_new>)
  endif()
endfunction()

# Every header of src/ compiles on its own, in its layer's view: a header that builds only
# after another has been included (as a unity batch or an including file can hide) fails
# here, and so does one that includes a higher layer. One translation unit per header, in
# an object library per layer outside the default build; the target agfx_headers_alone
# builds them all (CTest headers.each_builds_alone).
function(agfx_header_checks)
  add_custom_target(agfx_headers_alone)
  foreach(layer IN LISTS ARGN)
    agfx_layer_target(${layer} target)
    string(REPLACE "/" "_" flat ${layer})
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src
         ${PROJECT_SOURCE_DIR}/src/${layer}/*.h)
    if(NOT headers)
      continue()
    endif()
    list(SORT headers)
    set(probes)
    foreach(header IN LISTS headers)
      set(probe ${CMAKE_BINARY_DIR}/header_checks/${header}.cpp)
      file(CONFIGURE OUTPUT ${probe} CONTENT "#include \"${header}\"\n" @ONLY)
      list(APPEND probes ${probe})
    endforeach()
    add_library(${target}_headers OBJECT EXCLUDE_FROM_ALL ${probes})
    target_include_directories(${target}_headers PRIVATE ${CMAKE_BINARY_DIR}/layers/${flat})
    # What the layer links gives its headers what it gives its sources (Bullet's, Expat's).
    get_target_property(linked ${target} LINK_LIBRARIES)
    if(linked)
      target_link_libraries(${target}_headers PRIVATE ${linked})
    endif()
    agfx_strict_warnings(${target}_headers)
    # A probe only has to compile: without debug information, sanitizer instrumentation and
    # code generation it costs a fraction of a full compile, and what it checks (the header's
    # own includes) is the same.
    target_compile_options(${target}_headers PRIVATE -g0 -fno-sanitize=all)
    set_target_properties(${target}_headers PROPERTIES
                          CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/syntax_only_compile.sh)
    add_dependencies(agfx_headers_alone ${target}_headers)
  endforeach()
endfunction()
