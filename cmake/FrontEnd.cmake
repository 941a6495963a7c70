# The front end compiled into the program: `npm run build` in ui/ writes its files into the build tree,
# embed_assets turns them into generated/embedded_assets.cpp, and tt_assets serves them by path.
# With TT_UI off (core-only builds such as the fuzz build) tt_assets links with an empty table.

pkg_check_modules(TT_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

add_library(tt_assets STATIC ${PROJECT_SOURCE_DIR}/src/platform/assets.cpp)
target_compile_options(tt_assets PRIVATE ${TT_WARNINGS})
target_link_libraries(tt_assets PUBLIC tt_core PRIVATE PkgConfig::TT_BROTLIDEC)

if(NOT TT_UI)
  target_compile_definitions(tt_assets PUBLIC TT_FRONT_END_EMBEDDED=0)
  return()
endif()
target_compile_definitions(tt_assets PUBLIC TT_FRONT_END_EMBEDDED=1)

pkg_check_modules(TT_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
# npm runs with the Node the bootstrap chose first in PATH (scripts/with-node): the project's own copy in
# .tools/node when the system's Node is older than the front end's packages want. Looking for it here
# only stops a configure without one early.
find_program(TT_NPM npm HINTS ${PROJECT_SOURCE_DIR}/.tools/node/bin NO_CACHE REQUIRED)

set(TT_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
if(NOT EXISTS ${TT_UI_DIR}/node_modules)
  message(FATAL_ERROR "ui/node_modules is missing: run scripts/bootstrap (it runs `npm ci` in ui/), "
                      "or configure with -DTT_UI=OFF to build without the front end")
endif()

add_executable(embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp)
target_compile_options(embed_assets PRIVATE ${TT_WARNINGS})
target_link_libraries(embed_assets PRIVATE fmt::fmt PkgConfig::TT_BROTLIENC)

# Everything the front-end build reads; a new file is seen at the next build.
file(GLOB_RECURSE TT_UI_INPUTS CONFIGURE_DEPENDS
  ${TT_UI_DIR}/src/*
  ${TT_UI_DIR}/public/*)
file(GLOB TT_UI_CONFIGS CONFIGURE_DEPENDS
  ${TT_UI_DIR}/*.json
  ${TT_UI_DIR}/*.ts
  ${TT_UI_DIR}/*.js
  ${TT_UI_DIR}/*.html)
list(APPEND TT_UI_INPUTS ${TT_UI_CONFIGS})
# A fresh `npm ci` (new packages) rebuilds as well.
if(EXISTS ${TT_UI_DIR}/node_modules/.package-lock.json)
  list(APPEND TT_UI_INPUTS ${TT_UI_DIR}/node_modules/.package-lock.json)
endif()

set(TT_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(TT_UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
set(TT_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

add_custom_command(
  OUTPUT ${TT_UI_STAMP}
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-node npm run --silent build -- --outDir ${TT_UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${TT_UI_STAMP}
  WORKING_DIRECTORY ${TT_UI_DIR}
  DEPENDS ${TT_UI_INPUTS}
  COMMENT "Building the front end"
  VERBATIM)

add_custom_command(
  OUTPUT ${TT_ASSETS_CPP}
  COMMAND embed_assets ${TT_UI_DIST} ${TT_ASSETS_CPP}
  DEPENDS embed_assets ${TT_UI_STAMP}
  COMMENT "Embedding the front end"
  VERBATIM)

target_sources(tt_assets PRIVATE ${TT_ASSETS_CPP})
target_include_directories(tt_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)
