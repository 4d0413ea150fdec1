# make_kit_textures writes its pictures with libpng.
target_link_libraries(${name} PRIVATE PkgConfig::PNG)
