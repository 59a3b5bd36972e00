# Third-party libraries, all from Debian's packages (scripts/install-deps).

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# ALGLIB's config file only sets variables: wrap them in a target.
find_package(ALGLIB REQUIRED)
if(NOT TARGET ALGLIB::alglib)
  add_library(ALGLIB::alglib UNKNOWN IMPORTED)
  set_target_properties(ALGLIB::alglib PROPERTIES
    IMPORTED_LOCATION "${ALGLIB_LIB}"
    INTERFACE_INCLUDE_DIRECTORIES "${ALGLIB_INCLUDE_DIRS}")
endif()

find_package(NLopt 2.7 CONFIG REQUIRED)
find_package(TBB REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(Boost REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CLI11 REQUIRED)
find_package(fmt REQUIRED)
