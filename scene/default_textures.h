// Textures made at start-up: the solid colours and the default cube map bound where nothing
// else applies, and the vignette mask of the glow composite.
#pragma once

constexpr int kSolidColorTextureCount = 5;
constexpr int kDefaultTextureSide = 64;

// White, flat normal (128, 128, 255), (255, 128, 128), white, black.
extern unsigned int solid_color_textures[kSolidColorTextureCount];
// Grey RGBE environment with a coloured spot at the centre of +X, +Y and +Z.
extern unsigned int default_cube_map;
// mask_map of the glow composite.
extern unsigned int vignette_texture;

// Makes solid_color_textures and default_cube_map (deleting earlier ones). Needs the GL context.
void CreateDefaultTextures();
// Loads "data://textures/sm_vignette.png" into vignette_texture (a missing file gives the
// built-in picture). Returns what the upload returned.
bool LoadVignetteTexture();
