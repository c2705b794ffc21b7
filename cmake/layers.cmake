# The program's layers; each is a static library that links only the layers
# below it. The order, each layer's include prefix and the plug-in
# interface's files are those of cmake/layers.txt; orv_layer refuses a layer
# that the list lacks, another prefix, and a link to a layer not below.
#
# A layer sees headers only through its include root, a folder of symbolic
# links in the build tree: the layer's own folder (or its chosen headers)
# under the include prefix that every #include already spells. Lower roots
# come with the linked lower layers; nothing else is on the include path, so
# an #include of a header from a higher layer fails to compile ("No such file
# or directory"). tools/layercheck.py, run as the test layers/includes,
# catches the spellings that a compiler would still find next to the
# including file ("../x.h").
#
#   orv_layer(<target>
#             [DIRS <prefix> <folder> ...]      whole folders, linked as <root>/<prefix>
#             [FILES <prefix> <file> ...]       single headers, linked as <root>/<prefix>/<name>
#             SOURCES <file> ...
#             [LINKS <library> ...])            PUBLIC: the layers and packages below
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/layers.txt ORV_LAYER_LINES REGEX "^[a-z]")
set(ORV_LAYERS "")
foreach(line ${ORV_LAYER_LINES})
  string(REGEX REPLACE "[ \t]+" ";" words "${line}")
  list(GET words 0 name)
  list(GET words 1 ORV_LAYER_PREFIX_orv_${name})
  list(APPEND ORV_LAYERS orv_${name})
  list(LENGTH words n)
  set(ORV_LAYER_NAMES_orv_${name} "")
  if(n GREATER 2)
    list(SUBLIST words 2 -1 ORV_LAYER_NAMES_orv_${name})
  endif()
endforeach()

function(orv_layer target)
  cmake_parse_arguments(L "" "" "DIRS;FILES;SOURCES;LINKS" ${ARGN})
  list(FIND ORV_LAYERS ${target} rank)
  if(rank LESS 0)
    message(FATAL_ERROR "${target}: not a layer of cmake/layers.txt")
  endif()
  foreach(lib ${L_LINKS})
    list(FIND ORV_LAYERS ${lib} below)
    if(below GREATER_EQUAL rank)
      message(FATAL_ERROR "${target} links ${lib}, which cmake/layers.txt does not list below it")
    endif()
  endforeach()
  set(prefixes "")
  list(LENGTH L_DIRS n)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last} 2)
      list(GET L_DIRS ${i} p)
      list(APPEND prefixes ${p})
    endforeach()
  endif()
  foreach(item ${L_FILES})
    if(NOT IS_ABSOLUTE ${item})
      list(APPEND prefixes ${item})
    endif()
  endforeach()
  foreach(p ${prefixes})
    if(NOT p STREQUAL ORV_LAYER_PREFIX_${target})
      message(FATAL_ERROR "${target}: include prefix ${p}, but cmake/layers.txt gives ${ORV_LAYER_PREFIX_${target}}")
    endif()
  endforeach()
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  list(LENGTH L_DIRS n)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET L_DIRS ${i} prefix)
      list(GET L_DIRS ${j} folder)
      get_filename_component(parent ${root}/${prefix} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${folder} ${root}/${prefix} SYMBOLIC)
    endforeach()
  endif()
  set(prefix "")
  foreach(item ${L_FILES})
    if(NOT IS_ABSOLUTE ${item})
      set(prefix ${item})
      file(MAKE_DIRECTORY ${root}/${prefix})
    else()
      get_filename_component(name ${item} NAME)
      file(CREATE_LINK ${item} ${root}/${prefix}/${name} SYMBOLIC)
    endif()
  endforeach()
  add_library(${target} STATIC ${L_SOURCES})
  target_include_directories(${target} PUBLIC ${root})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_libraries(${target} PUBLIC ${L_LINKS})
endfunction()

set(SRC ${CMAKE_SOURCE_DIR})
set(VM ${CMAKE_SOURCE_DIR}/vmbase)
file(GLOB BASE_SOURCES CONFIGURE_DEPENDS ${SRC}/base/*.cpp)
file(GLOB SATELLITES_SOURCES CONFIGURE_DEPENDS ${SRC}/satellites/*.cpp)
file(GLOB SAMPLEDATA_SOURCES CONFIGURE_DEPENDS ${SRC}/sampledata/*.cpp)
file(GLOB DSP_SOURCES CONFIGURE_DEPENDS ${VM}/dsp/*.cpp)
file(GLOB RADIO_SOURCES CONFIGURE_DEPENDS ${VM}/radio/*.cpp)
file(GLOB HOST_HEADERS CONFIGURE_DEPENDS ${VM}/js/*.h)
file(GLOB HOST_SOURCES CONFIGURE_DEPENDS ${VM}/js/*.cpp)
file(GLOB SERVICES_SOURCES CONFIGURE_DEPENDS ${SRC}/services/*.cpp)
file(GLOB OBJECTS_SOURCES CONFIGURE_DEPENDS ${VM}/js/objects/*.cpp)
file(GLOB PLUGINS_HEADERS CONFIGURE_DEPENDS ${VM}/plugins/*.h)
file(GLOB PLUGINS_SOURCES CONFIGURE_DEPENDS ${VM}/plugins/*.cpp)

# The plug-in interface: what plug-in libraries compile against, and what the
# script host needs of plug-ins. The rest of plugins/ sits above the objects.
set(PLUGINAPI_NAMES ${ORV_LAYER_NAMES_orv_pluginapi})
set(PLUGINAPI_HEADERS "")
set(PLUGINAPI_SOURCES "")
foreach(name ${PLUGINAPI_NAMES})
  if(name MATCHES "\\.h$")
    list(APPEND PLUGINAPI_HEADERS ${VM}/plugins/${name})
  else()
    list(APPEND PLUGINAPI_SOURCES ${VM}/plugins/${name})
  endif()
endforeach()
list(REMOVE_ITEM PLUGINS_HEADERS ${PLUGINAPI_HEADERS})
list(REMOVE_ITEM PLUGINS_SOURCES ${PLUGINAPI_SOURCES})

orv_layer(orv_base DIRS base ${SRC}/base SOURCES ${BASE_SOURCES}
  LINKS PkgConfig::FFTW Threads::Threads)
orv_layer(orv_satellites DIRS satellites ${SRC}/satellites SOURCES ${SATELLITES_SOURCES}
  LINKS orv_base)
orv_layer(orv_sampledata DIRS sampledata ${SRC}/sampledata SOURCES ${SAMPLEDATA_SOURCES}
  LINKS orv_base PkgConfig::SNDFILE)
orv_layer(orv_dsp DIRS dsp ${VM}/dsp SOURCES ${DSP_SOURCES}
  LINKS orv_sampledata orv_base PkgConfig::FFTW ${LIQUID_LIB})
target_include_directories(orv_dsp PRIVATE ${LIQUID_INCLUDE})
orv_layer(orv_radio DIRS radio ${VM}/radio SOURCES ${RADIO_SOURCES}
  LINKS orv_dsp orv_sampledata orv_satellites orv_base PkgConfig::SOAPY ${LIQUID_LIB})
target_include_directories(orv_radio PRIVATE ${LIQUID_INCLUDE})
orv_layer(orv_pluginapi FILES plugins ${PLUGINAPI_HEADERS} SOURCES ${PLUGINAPI_SOURCES}
  LINKS orv_sampledata orv_base duktape_engine ${CMAKE_DL_LIBS})
orv_layer(orv_host FILES js ${HOST_HEADERS} SOURCES ${HOST_SOURCES} ${BUILDINFO_CPP}
  LINKS orv_pluginapi orv_radio orv_sampledata orv_satellites orv_base duktape_engine
        PkgConfig::CURL PkgConfig::ARCHIVE PkgConfig::MOSQUITTO Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(orv_host buildinfo)
# File, network and device services: below the script objects, which install
# their modules and classes.
if(NOT SERVICES_SOURCES)
  set(SERVICES_SOURCES ${CMAKE_BINARY_DIR}/generated/services_none.cpp)
  file(WRITE ${SERVICES_SOURCES} "// no service sources yet\n")
endif()
orv_layer(orv_services DIRS services ${SRC}/services SOURCES ${SERVICES_SOURCES}
  LINKS orv_host orv_sampledata orv_base PkgConfig::CURL PkgConfig::SSH2 PkgConfig::SQLITE3 Threads::Threads)
orv_layer(orv_objects DIRS js/objects ${VM}/js/objects SOURCES ${OBJECTS_SOURCES}
  LINKS orv_services orv_host orv_radio orv_dsp orv_sampledata orv_base)
orv_layer(orv_plugins FILES plugins ${PLUGINS_HEADERS} SOURCES ${PLUGINS_SOURCES}
  LINKS orv_objects orv_host orv_pluginapi)
orv_layer(orv_program DIRS main ${SRC}/main SOURCES ${SRC}/main/programsetup.cpp
  LINKS orv_plugins orv_objects)
