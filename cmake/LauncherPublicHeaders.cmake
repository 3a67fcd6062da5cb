# launcher_publish_headers(<target> [PREFIX <prefix>])
#
# Makes the public headers of a library reachable to its consumers, and
# nothing else of its folder. Every header among the target's sources is
# public unless its name ends in "_p.h"; call this after the sources are
# listed. Consumers include a public header as "<prefix>/<name>.h" (or
# "<name>.h" without a prefix) through a forwarding header generated in the
# build tree; the library includes its own headers, private ones too, by bare
# name from its own folder.
function(launcher_publish_headers target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX" "")
    set(root "${CMAKE_CURRENT_BINARY_DIR}/include/${target}")
    set(folder "${root}")
    if(arg_PREFIX)
        string(APPEND folder "/${arg_PREFIX}")
    endif()

    get_target_property(sources ${target} SOURCES)
    set(published)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.h$" OR source MATCHES "_p\\.h$")
            continue()
        endif()
        get_filename_component(name "${source}" NAME)
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        # Rewritten only when its content changes, so a new configure run
        # rebuilds nothing.
        file(CONFIGURE OUTPUT "${folder}/${name}" CONTENT "#include \"${path}\"\n")
        list(APPEND published "${folder}/${name}")
    endforeach()

    # A header renamed, removed or made private must not stay reachable.
    file(GLOB stale "${folder}/*.h")
    if(published)
        list(REMOVE_ITEM stale ${published})
    endif()
    if(stale)
        file(REMOVE ${stale})
    endif()

    target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${root}>")
endfunction()
