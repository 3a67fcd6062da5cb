# Compiler warnings. The whole project builds with -Wall -Wextra -Wpedantic.
# -Wshadow goes on the C and C++ files of our own only: what Qt's tools write
# into the build tree (moc, rcc, qmlcachegen, qmltyperegistrar) shadows names
# by design. The test command turns every warning into an error
# (CMAKE_COMPILE_WARNING_AS_ERROR).

add_compile_options(-Wall -Wextra -Wpedantic)

# launcher_warn_on_shadowing(<directory>)
#
# Adds -Wshadow to the source files, below the project's source folder and
# outside its build folder, of every target defined in <directory> and the
# directories below it. Called once, after every target is defined.
function(launcher_warn_on_shadowing directory)
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        foreach(source IN LISTS sources)
            if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(c|cpp)$")
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE
                       OUTPUT_VARIABLE path)
            cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE generated)
            cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE ours)
            if(ours AND NOT generated)
                set_property(SOURCE "${path}" TARGET_DIRECTORY ${target}
                             APPEND PROPERTY COMPILE_OPTIONS -Wshadow)
            endif()
        endforeach()
    endforeach()

    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        launcher_warn_on_shadowing("${subdirectory}")
    endforeach()
endfunction()
