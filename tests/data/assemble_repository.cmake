# Lays out the demo packages as a package server publishes them:
#   index.json, <prefix>.<slug>/<slug>_index.json, <prefix>.<slug>/<logo>,
#   <prefix>.<slug>/assets/<file>
# Inputs: SOURCE_DIR, OUTPUT_DIR, PREFIX, NATIVE_APP.
file(REMOVE_RECURSE "${OUTPUT_DIR}")
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
file(COPY "${SOURCE_DIR}/index.json" DESTINATION "${OUTPUT_DIR}")

file(GLOB slugs RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(slug IN LISTS slugs)
    if(IS_DIRECTORY "${SOURCE_DIR}/${slug}")
        set(app_dir "${OUTPUT_DIR}/${PREFIX}.${slug}")
        file(MAKE_DIRECTORY "${app_dir}/assets")
        file(COPY "${SOURCE_DIR}/${slug}/" DESTINATION "${app_dir}")
    endif()
endforeach()

set(native_bin "${OUTPUT_DIR}/${PREFIX}.hello-native/assets/bin")
file(MAKE_DIRECTORY "${native_bin}")
file(COPY "${NATIVE_APP}" DESTINATION "${native_bin}" FILE_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
