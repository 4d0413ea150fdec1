# make_fonts renders typefaces with FreeType and writes pages with libpng.
pkg_check_modules(FT REQUIRED IMPORTED_TARGET freetype2)
target_link_libraries(${name} PRIVATE PkgConfig::FT PkgConfig::PNG)
