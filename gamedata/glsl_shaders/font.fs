// The page holds white glyphs (black outlines on outlined fonts) with coverage in alpha, so
// the vertex colour tints the glyph and scales its coverage.
uniform sampler2D color_map;

varying vec2 v_texcoord;
varying vec4 v_color;

void main()
{
  gl_FragColor = texture2D(color_map, v_texcoord) * v_color;
}
