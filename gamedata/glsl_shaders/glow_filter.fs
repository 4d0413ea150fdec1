// Program 47: bright pass feeding the glow chain. The scene arrives tone mapped (LDR), so
// "bright" means close to white: the brightest channel, not luminance, decides, so saturated
// lights and fire glow as well as white ones. Below GLOW_THRESHOLD nothing passes; the share
// rises smoothly to the full colour at GLOW_FULL.
uniform sampler2D color_map;

varying vec2 v_texcoord;

const float GLOW_THRESHOLD = 0.8;
const float GLOW_FULL = 1.0;

void main()
{
  vec3 c = texture2D(color_map, v_texcoord).rgb;
  float brightest = max(max(c.r, c.g), c.b);
  gl_FragColor = vec4(c * smoothstep(GLOW_THRESHOLD, GLOW_FULL, brightest), 1.0);
}
