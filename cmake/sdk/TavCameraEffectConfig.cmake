# find_package(TavCameraEffect): the SDK of libtavcameraeffect.
#   TavCameraEffect::plugin_headers  the plug-in contract, <tavcameraeffect/tav_filter_plugin.h>
#   TavCameraEffect::native          the library for native hosts, <tavcameraeffect/tav_camera_effect.h>
#   tav_add_filter_plugin(NAME SOURCES ...)  a plug-in built the way the library
#       loads it: C or C++, hidden visibility, only Create and Destroy exported
#       (a version script), linked against OpenGL ES 2 and nothing else.
#   TAVFX_EXECUTABLE                 the tool, for check-plugin
get_filename_component(_tav_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET TavCameraEffect::plugin_headers)
    add_library(TavCameraEffect::plugin_headers INTERFACE IMPORTED)
    set_target_properties(TavCameraEffect::plugin_headers PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${_tav_prefix}/include")
    add_library(TavCameraEffect::native SHARED IMPORTED)
    set_target_properties(TavCameraEffect::native PROPERTIES
        IMPORTED_LOCATION "${_tav_prefix}/lib/libtavcameraeffect_native.so"
        INTERFACE_INCLUDE_DIRECTORIES "${_tav_prefix}/include")
endif()

set(TAV_FILTER_PLUGIN_EXPORTS "${CMAKE_CURRENT_LIST_DIR}/filter_plugin.map")
set(TAVFX_EXECUTABLE "${_tav_prefix}/bin/tavfx")

find_library(TAV_GLESV2_LIBRARY GLESv2 REQUIRED)

function(tav_add_filter_plugin name)
    cmake_parse_arguments(PLUGIN "" "" "SOURCES" ${ARGN})
    if(NOT PLUGIN_SOURCES)
        message(FATAL_ERROR "tav_add_filter_plugin(${name}): no SOURCES")
    endif()
    add_library(${name} MODULE ${PLUGIN_SOURCES})
    # The library loads a plain file name: name.so, no lib prefix added.
    set_target_properties(${name} PROPERTIES PREFIX "" C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON LINK_DEPENDS "${TAV_FILTER_PLUGIN_EXPORTS}")
    target_link_libraries(${name} PRIVATE TavCameraEffect::plugin_headers "${TAV_GLESV2_LIBRARY}")
    target_link_options(${name} PRIVATE "-Wl,--version-script=${TAV_FILTER_PLUGIN_EXPORTS}" -Wl,--no-undefined)
endfunction()
