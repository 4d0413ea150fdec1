# make_effect_textures writes PNGs with libpng and JPEGs with libjpeg.
target_link_libraries(${name} PRIVATE PkgConfig::PNG JPEG::JPEG)
