# Each folder of the core is a module and a library of its own, vorlane_<module>, that
# links only the modules below it. Its headers are reached as "<module>/<header>.h"
# through an include folder that holds nothing but a link to the module's own folder,
# and only a target that links the module gets that folder: an include that climbs a
# floor, or reaches beside it, names a header that is not there, and the build fails.
#
#   vorlane_module(NAME HEADER main.h [SOURCES ...] [LINKS module...] [PACKAGES pkg-config name...]
#                  [LIBRARIES target...])
#
# HEADER is the module's main header, the one whose first line says what it is for.
function(vorlane_module name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "HEADER" "SOURCES;LINKS;PACKAGES;LIBRARIES")
    set(include ${CMAKE_BINARY_DIR}/core-include/${name})
    file(MAKE_DIRECTORY ${include})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${include}/${name} SYMBOLIC)
    if(arg_SOURCES)
        add_library(vorlane_${name} STATIC ${arg_SOURCES})
        set(scope PUBLIC)
    else()
        add_library(vorlane_${name} INTERFACE)
        set(scope INTERFACE)
    endif()
    target_include_directories(vorlane_${name} ${scope} ${include})
    foreach(module ${arg_LINKS})
        target_link_libraries(vorlane_${name} ${scope} vorlane_${module})
    endforeach()
    # A pkg-config package is looked up once for the whole build: portaudio-2.0 becomes
    # PkgConfig::PORTAUDIO.
    foreach(package ${arg_PACKAGES})
        string(REGEX REPLACE "-.*" "" prefix ${package})
        string(TOUPPER ${prefix} prefix)
        if(NOT TARGET PkgConfig::${prefix})
            pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${package})
        endif()
        target_link_libraries(vorlane_${name} ${scope} PkgConfig::${prefix})
    endforeach()
    target_link_libraries(vorlane_${name} ${scope} ${arg_LIBRARIES})
    # For the test of the floors (tests/floors).
    set_property(GLOBAL APPEND PROPERTY VORLANE_MODULES ${name})
    set_property(GLOBAL PROPERTY VORLANE_MODULE_LINKS_${name} ${arg_LINKS})
    set_property(GLOBAL PROPERTY VORLANE_MODULE_HEADER_${name} ${name}/${arg_HEADER})
endfunction()
