# Imported targets for the system libraries; every folder links these by name.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)

# Optional system libraries become PkgConfig::<name> targets when present.
# libavfilter and pocketsphinx are not linked: the code that needs them opens
# them on first use, so that a start of the server does not load them.
foreach(spec
    "ONIG=oniguruma" "ICU=icu-uc icu-i18n" "TREESITTER=tree-sitter"
    "AV=libavformat libavcodec libswscale libswresample libavutil"
    "X11=x11 xtst xext xfixes xrandr" "XCB=xcb xcb-shm xcb-xfixes xcb-randr" "ATSPI=atspi-2" "TESSERACT=tesseract lept"
    "POCKETSPHINX=pocketsphinx" "AVFILTER=libavfilter" "ESPEAK=espeak-ng" "ICAL=libical"
    "NOTIFY=libnotify" "ALSA=alsa" "PULSE=libpulse" "PLIST=libplist-2.0" "GIO=gio-2.0")
  string(REPLACE "=" ";" parts "${spec}")
  list(GET parts 0 name)
  list(GET parts 1 modules)
  string(REPLACE " " ";" modules "${modules}")
  pkg_check_modules(${name} IMPORTED_TARGET ${modules})
  # Some .pc files name include folders the package does not ship
  # (pocketsphinx's sphinxbase); CMake refuses to link targets that carry them.
  if(TARGET PkgConfig::${name})
    get_target_property(dirs PkgConfig::${name} INTERFACE_INCLUDE_DIRECTORIES)
    if(dirs)
      set(existing)
      foreach(dir IN LISTS dirs)
        if(EXISTS "${dir}")
          list(APPEND existing "${dir}")
        endif()
      endforeach()
      set_target_properties(PkgConfig::${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${existing}")
    endif()
  endif()
endforeach()

find_package(Qt6 COMPONENTS Core Gui Widgets Test)
# Qt's test library puts each user's source and build folders on its compile
# lines, for QFINDTESTDATA, which no test uses; without them checkouts at
# different paths share the compile cache.
if(TARGET Qt6::Test)
  get_target_property(qt_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
  list(FILTER qt_test_definitions EXCLUDE REGEX "^QT_TESTCASE_")
  set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${qt_test_definitions}")
endif()

if(VEXA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VEXA_BUILD_BENCH)
  find_package(benchmark)
endif()

# Where scripts/install-deps unpacks npm-registry packages.
if(DEFINED ENV{VEXA_NPM_CACHE})
  set(VEXA_NPM_CACHE "$ENV{VEXA_NPM_CACHE}" CACHE PATH "npm package cache")
else()
  set(VEXA_NPM_CACHE "$ENV{HOME}/.cache/vexa-npm" CACHE PATH "npm package cache")
endif()
