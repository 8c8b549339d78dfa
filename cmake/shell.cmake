# The native window shell: GTK 3, WebKit2GTK 4.1 and Ayatana AppIndicator, linked into the
# `lumaro` executable only (never into lumaro_core), plus the page built by npm and compiled
# into the program.

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)

find_program(NPM_EXECUTABLE npm REQUIRED)

set(LUMARO_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(LUMARO_UI_OUT ${CMAKE_BINARY_DIR}/ui-dist)
set(LUMARO_UI_STAMP ${CMAKE_BINARY_DIR}/ui-npm-ci.stamp)

# Dependencies are installed again only when the lock file changes.
add_custom_command(
  OUTPUT ${LUMARO_UI_STAMP}
  COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${LUMARO_UI_STAMP}
  WORKING_DIRECTORY ${LUMARO_UI_DIR}
  DEPENDS ${LUMARO_UI_DIR}/package.json ${LUMARO_UI_DIR}/package-lock.json
  COMMENT "Installing the page's npm packages"
  VERBATIM)

file(GLOB_RECURSE LUMARO_UI_SOURCES CONFIGURE_DEPENDS
  ${LUMARO_UI_DIR}/src/* ${LUMARO_UI_DIR}/index.html ${LUMARO_UI_DIR}/vite.config.js)
add_custom_command(
  OUTPUT ${LUMARO_UI_OUT}/index.html
  COMMAND ${CMAKE_COMMAND} -E env LUMARO_UI_OUT_DIR=${LUMARO_UI_OUT}
          ${NPM_EXECUTABLE} run build --silent -- --logLevel warn
  WORKING_DIRECTORY ${LUMARO_UI_DIR}
  DEPENDS ${LUMARO_UI_STAMP} ${LUMARO_UI_SOURCES}
  COMMENT "Building the page"
  VERBATIM)

set(LUMARO_ICON_SIZES_DIR ${PROJECT_SOURCE_DIR}/icons/sizes)
file(GLOB LUMARO_ICON_FILES CONFIGURE_DEPENDS ${LUMARO_ICON_SIZES_DIR}/*.png)
set(LUMARO_EMBEDDED_SOURCE ${CMAKE_BINARY_DIR}/generated/page_assets.cpp)
add_custom_command(
  OUTPUT ${LUMARO_EMBEDDED_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${LUMARO_UI_OUT} -DICON_DIR=${LUMARO_ICON_SIZES_DIR}
          -DOUTPUT=${LUMARO_EMBEDDED_SOURCE} -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${LUMARO_UI_OUT}/index.html ${LUMARO_ICON_FILES} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
  COMMENT "Embedding the page and the icons"
  VERBATIM)

target_sources(lumaro PRIVATE ${LUMARO_EMBEDDED_SOURCE})
target_link_libraries(lumaro PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT2GTK PkgConfig::APPINDICATOR)
target_compile_definitions(lumaro PRIVATE
  PROJECT_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  PROJECT_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  PROJECT_VERSION_PATCH=${PROJECT_VERSION_PATCH})

# Vitest for the page's own logic, registered with the other tests.
if(LUMARO_BUILD_TESTS)
  enable_testing()
  add_test(NAME ui.vitest COMMAND ${NPM_EXECUTABLE} test --silent
           WORKING_DIRECTORY ${LUMARO_UI_DIR})
  set_tests_properties(ui.vitest PROPERTIES TIMEOUT 300)
  # The window end to end, under Xvfb; the screenshot lands in the build's artifacts folder.
  add_test(NAME e2e.window
           COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/run.sh $<TARGET_FILE:lumaro>
                   ${CMAKE_BINARY_DIR}/artifacts)
  set_tests_properties(e2e.window PROPERTIES TIMEOUT 900)
endif()

# Desktop integration: the program, its menu entry and its icons in the hicolor theme.
install(FILES ${PROJECT_SOURCE_DIR}/icons/org.velantis.lumaro.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(icon IN LISTS LUMARO_ICON_FILES)
  get_filename_component(icon_name ${icon} NAME_WE)
  string(REGEX REPLACE "^icon-" "" icon_size ${icon_name})
  install(FILES ${icon}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon_size}x${icon_size}/apps
          RENAME org.velantis.lumaro.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME org.velantis.lumaro.svg)
