# libyuv (Debian libyuv-dev) ships no pkg-config file: this finds the shared library and its
# headers and offers them as the target Libyuv::libyuv.
find_path(Libyuv_INCLUDE_DIR libyuv.h)
find_library(Libyuv_LIBRARY NAMES yuv)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libyuv REQUIRED_VARS Libyuv_LIBRARY Libyuv_INCLUDE_DIR)
if(Libyuv_FOUND AND NOT TARGET Libyuv::libyuv)
  add_library(Libyuv::libyuv UNKNOWN IMPORTED)
  set_target_properties(Libyuv::libyuv PROPERTIES
    IMPORTED_LOCATION "${Libyuv_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Libyuv_INCLUDE_DIR}")
endif()
