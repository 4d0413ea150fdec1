# make_models writes the model's textures with libpng.
target_link_libraries(${name} PRIVATE PkgConfig::PNG)
