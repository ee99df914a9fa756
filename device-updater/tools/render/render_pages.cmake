# The page renderer (render_pages.cpp): draws every page of the updater's
# window to PNG files, on simulated keyboards and virtual time. Included from
# tests/app/CMakeLists.txt, which provides the small firmware image it carries
# (`small_image`, `small_image_script`, target dtq7_small_firmware_image).
add_executable(dtq7_render_pages ${CMAKE_CURRENT_LIST_DIR}/render_pages.cpp)
target_link_libraries(dtq7_render_pages PRIVATE dtq7_updater_logic dtq7_updater_ui platform_sim)
target_include_directories(dtq7_render_pages PRIVATE ${updater_dir}/shared)
yq_embed_resource_script(dtq7_render_pages SCRIPT ${small_image_script}
  GENERATED ${small_image} DEPENDS dtq7_small_firmware_image)
