# The pure part of the framework: asset serving, the capability set and the
# asset-table generator. No GTK, so that the shell and its tests share it.
add_library(qv_assets STATIC
  ${CMAKE_CURRENT_LIST_DIR}/assets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capabilities.cpp
)
target_include_directories(qv_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(qv_assets PUBLIC qv_base fmt::fmt PRIVATE PkgConfig::BROTLI)

add_executable(qv_embed_assets ${CMAKE_CURRENT_LIST_DIR}/tools/embed_assets.cpp)
target_link_libraries(qv_embed_assets PRIVATE fmt::fmt PkgConfig::BROTLI)
