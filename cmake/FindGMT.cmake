# Finds the GMT library (Debian libgmt-dev), which ships no pkg-config file: the header gmt.h
# (with its companions in the same folder) and libgmt. Defines GMT_FOUND, GMT_INCLUDE_DIR,
# GMT_LIBRARY and the imported target GMT::GMT.
find_path(GMT_INCLUDE_DIR gmt.h PATH_SUFFIXES gmt)
find_library(GMT_LIBRARY NAMES gmt)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(GMT REQUIRED_VARS GMT_LIBRARY GMT_INCLUDE_DIR)
if(GMT_FOUND AND NOT TARGET GMT::GMT)
    add_library(GMT::GMT UNKNOWN IMPORTED)
    set_target_properties(GMT::GMT PROPERTIES IMPORTED_LOCATION ${GMT_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${GMT_INCLUDE_DIR})
endif()
mark_as_advanced(GMT_INCLUDE_DIR GMT_LIBRARY)
